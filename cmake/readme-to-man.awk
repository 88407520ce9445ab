# Makes the manual from its template and the README, so that the two never
# say different things: each template line ".\" README: <heading>" becomes
# the README's section of that heading, turned into man(7) markup. The
# README's own title ("prova") is its opening text, up to the first "##".
# Markdown as the README writes it: paragraphs, "-" and "1." lists with
# indented continuation lines, "###" headings, fenced code, `code`, **bold**
# and [links](...). A heading the template names and the README lacks is
# an error, so renaming a section cannot silently empty the manual.
#
#   awk -v out=prova.1 -f readme-to-man.awk prova.1.in README.md

function fail(message) {
    print "readme-to-man: " message > "/dev/stderr"
    failed = 1
    exit 1
}

# Text as roff reads it literally: backslashes, and a line that would start
# with a control character.
function escape(s) {
    gsub(/\\/, "\\e", s)
    return s
}
function line_start(s) {
    if (s ~ /^[.']/) {
        s = "\\&" s
    }
    return s
}

function inline(s,    out, code) {
    s = escape(s)
    out = ""
    while (match(s, /`[^`]*`/)) {
        code = substr(s, RSTART + 1, RLENGTH - 2)
        gsub(/-/, "\\-", code)  # an option's dash, not a hyphen
        out = out substr(s, 1, RSTART - 1) "\\fB" code "\\fR"
        s = substr(s, RSTART + RLENGTH)
    }
    s = out s
    while (match(s, /\*\*[^*]*\*\*/)) {
        s = substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR" substr(s, RSTART + RLENGTH)
    }
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        code = substr(s, RSTART + 1, RLENGTH - 2)
        sub(/\]\(.*/, "", code)
        s = substr(s, 1, RSTART - 1) code substr(s, RSTART + RLENGTH)
    }
    return line_start(s)
}

# The section's text is emitted block by block; "pending" is what goes
# before the next block of text.
function emit(line) {
    section_text[current] = section_text[current] line "\n"
}
function start_block(macro) {
    if (had_text[current]) {
        emit(macro)
    } else if (macro != ".PP") {
        emit(macro)
    }
    had_text[current] = 1
}

FNR == NR {
    template[++template_lines] = $0
    if ($0 ~ /^\.\\" README: /) {
        wanted = $0
        sub(/^\.\\" README: /, "", wanted)
        wanted_section[wanted] = 1
    }
    next
}

# The README.
/^```/ {
    if (current == "") {
        in_code = !in_code
        next
    }
    if (!in_code) {
        start_block(".PP")
        emit(".RS")
        emit(".nf")
        in_code = 1
    } else {
        emit(".fi")
        emit(".RE")
        in_code = 0
    }
    in_list = 0
    next
}
in_code {
    if (current != "") {
        line = escape($0)
        gsub(/-/, "\\-", line)
        emit(line_start(line))
    }
    next
}
/^#+ / {
    title = $0
    level = title
    sub(/ .*/, "", level)
    sub(/^#+ /, "", title)
    if (length(level) <= 2) {
        current = (title in wanted_section) ? title : ""
        if (current != "") {
            found[current] = 1
        }
        in_list = 0
        blank = 1
        next
    }
    if (current != "") {
        emit(".SS " inline(title))
        had_text[current] = 0
    }
    blank = 1
    next
}
current == "" { next }
/^[ \t]*$/ {
    blank = 1
    next
}
/^- / {
    item = $0
    sub(/^- /, "", item)
    start_block(".IP \\(bu 2")
    emit(inline(item))
    in_list = 1
    blank = 0
    next
}
/^[0-9]+\. / {
    number = $0
    sub(/\. .*/, ".", number)
    item = $0
    sub(/^[0-9]+\. /, "", item)
    start_block(".IP " number " 4")
    emit(inline(item))
    in_list = 1
    blank = 0
    next
}
/^\|/ {
    fail("a table in the section \"" current "\": the manual cannot show it")
}
{
    text = $0
    if (in_list && text ~ /^[ \t]/ && !blank) {
        sub(/^[ \t]+/, "", text)
        emit(inline(text))
        next
    }
    sub(/^[ \t]+/, "", text)
    if (blank) {
        start_block(".PP")
        in_list = 0
    }
    emit(inline(text))
    blank = 0
}

END {
    if (failed) {
        exit 1
    }
    if (out == "") {
        fail("no output file given (-v out=...)")
    }
    for (name in wanted_section) {
        if (!(name in found)) {
            fail("the README has no section \"" name "\"")
        }
    }
    for (i = 1; i <= template_lines; ++i) {
        line = template[i]
        if (line ~ /^\.\\" README: /) {
            name = line
            sub(/^\.\\" README: /, "", name)
            printf "%s", section_text[name] > out
        } else {
            print line > out
        }
    }
    close(out)
}
