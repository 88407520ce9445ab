#!/usr/bin/env bash
# Writes the figures of the documents (README.md, CONTRIBUTING.md, doc/*.md)
# that the build knows, from the build, wherever they stand: the version
# (project(VERSION) in CMakeLists.txt), the package names and the release's
# tag, the terminals of the terminfo test (tests/terminfo.h) and the count
# of them, of key sequences and of distinct ones that it checks (as it
# prints them), the count of the gate's steps,
# each package's size from build/release (scripts/release.sh or scripts/test
# make it; without it the sizes are left as they are), and what a run costs
# as scripts/check-program.sh counts it (run here where strace and valgrind
# are). From the program itself: its output as the README shows it (the
# lines, the count of bytes, the hex), and the lock's wait in seconds, in
# words ("about two seconds", LineFile::k_lock_wait_ms). From the scripts:
# what scripts/test changes on a machine (the architectures it adds, the
# user and the tmpfs of the packages step), as "Build and run" says it.
# Checks too that the gate's list of steps (the section "The gate") names
# those of `scripts/test --list`, in order, that CONTRIBUTING.md's layout
# names every file of src/, and that every script a document or a script
# names is there.
#
#   scripts/update-docs.sh                 rewrite the documents
#   scripts/update-docs.sh --check         change nothing; fail on a figure that
#                                       is not the build's, or a size or an
#                                       instruction count more than 5 % off
#                                       (a size 2 KiB at least); reads what
#                                       scripts/check-program.sh counted last
#   scripts/update-docs.sh --check --quick the same without the sizes and the
#                                       cost of a run
#
# The manual needs nothing of this: the build makes it from the README.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

mode=write
packages=yes
for arg in "$@"; do
  case $arg in
    --check) mode=check ;;
    --quick) packages=no ;;
    *)
      say "usage: scripts/update-docs.sh [--check [--quick]]"
      exit 2
      ;;
  esac
done

version=$(project_version)
[ -n "$version" ] || { say "No VERSION in CMakeLists.txt's project()."; exit 1; }

# The terminfo test prints what it checked: "terminfo: N sequences (M
# distinct) of T terminals; ..."
ensure_packages "${build_tools[@]}" "${test_tools[@]}" ncurses-bin ncurses-term || exit 1
native_has_tests || configure native -DBUILD_TESTING=ON || exit 1
cmake --build --preset native --target prova_unit_test prova >"$top/build/native/update-docs.log" 2>&1 || {
  cat "$top/build/native/update-docs.log" >&2
  exit 1
}
terminfo=$("$top/build/native/tests/prova_unit_test" --gtest_filter='Terminfo.*' 2>&1 | grep '^terminfo: ')
read -r sequences distinct terminals < <(echo "$terminfo" |
  sed -n 's/^terminfo: \([0-9]*\) sequences (\([0-9]*\) distinct) of \([0-9]*\) terminals.*/\1 \2 \3/p')
[ -n "${terminals:-}" ] || { say "The terminfo test printed no counts: '$terminfo'"; exit 1; }

# The program's output, from a run detached from any terminal (so it does
# not wait) in an empty folder: its lines, ended by CR LF, its bytes.
run_dir=$(mktemp -d)
(cd "$run_dir" && setsid -w "$top/build/native/prova" </dev/null >"$run_dir/out" 2>/dev/null)
output_bytes=$(wc -c <"$run_dir/out" | tr -d ' ')
output_hex=$(od -An -tx1 -v <"$run_dir/out" | tr 'a-f' 'A-F' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
output_lines=$(sed 's/\r$//' "$run_dir/out")
mapfile -t each_line <<<"$output_lines"
if [ "$(printf '%s\r\n' "${each_line[@]}" | od -An -tx1 -v)" != "$(od -An -tx1 -v <"$run_dir/out")" ]; then
  say "The program's output is not lines ended by CR LF: $(od -An -c <"$run_dir/out" | head -n 3)"
  exit 1
fi
rm -rf "$run_dir"

# The lock's wait, in whole seconds and in words.
lock_wait_ms=$(sed -n 's/^ *static constexpr int k_lock_wait_ms = \([0-9]*\);.*/\1/p' "$top/src/line_file.h")
seconds_in_words=(zero one two three four five six seven eight nine ten)
if [ -z "$lock_wait_ms" ] || [ $((lock_wait_ms % 1000)) != 0 ] || [ $((lock_wait_ms / 1000)) -gt 10 ]; then
  say "src/line_file.h: k_lock_wait_ms is '$lock_wait_ms', not a whole number of seconds up to ten: write its seconds in the documents by hand"
  exit 1
fi
lock_wait=${seconds_in_words[lock_wait_ms / 1000]}

# What scripts/test changes on a machine, as "Build and run" says it: the
# architectures it adds ("`i386` architecture (under CI, `CI=true`, `arm64`
# and `s390x` too)"), the user and the size of the tmpfs (scripts/lib.sh).
in_words() {  # `a`, `b` and `c`
  local n=$# i=0 out= word
  for word; do
    i=$((i + 1))
    out+="\`$word\`"
    [ "$i" -lt $((n - 1)) ] && out+=", "
    [ "$i" = $((n - 1)) ] && out+=" and "
  done
  printf '%s' "$out"
}
mapfile -t arches < <(CI= bash "$top/scripts/test" --architectures)
mapfile -t ci_arches < <(CI=true bash "$top/scripts/test" --architectures | grep -vxF -f <(printf '%s\n' "${arches[@]}"))
machine_archs="adds dpkg's $(in_words "${arches[@]}") architecture"
[ ${#arches[@]} -gt 1 ] && machine_archs+="s"
[ ${#ci_arches[@]} -gt 0 ] && machine_archs+=" (under CI, \`CI=true\`, $(in_words "${ci_arches[@]}") too)"

steps=$(bash "$top/scripts/test" --list)
# The terminals' terminfo names, as the test lists them.
terminal_names=$(sed -n '/k_terminals\[\] = {/,/};/s/^ *"\([^"]*\)",$/\1/p' "$top/tests/terminfo.h" | tr '\n' ' ')

# name size, one package a line
sizes=
if [ "$packages" = yes ]; then
  release="$top/build/release"
  if compgen -G "$release/prova[-_]$version[-_.]*" >/dev/null; then
    sizes=$(cd "$release" && for f in prova[-_]"$version"[-_.]*; do echo "$f $(wc -c <"$f")"; done)
  elif [ "$mode" = check ]; then
    say "No packages of $version in build/release to check the sizes against: scripts/release.sh makes them."
    exit 1
  else
    say "No packages of $version in build/release: the sizes are left as they are (scripts/release.sh makes them)."
  fi
fi

# own own_limit startup instructions instructions_limit
cost=
if [ "$packages" = yes ]; then
  counted="$top/build/linux-x86_64/cost-of-a-run.txt"
  if [ "$mode" = write ] && command -v strace >/dev/null && command -v valgrind >/dev/null; then
    "$top/scripts/check-program.sh" >/dev/null 2>&1 || say "scripts/check-program.sh fails; its figures are still written."
  fi
  if [ -f "$counted" ]; then
    cost=$(awk '{print $2}' "$counted" | tr '\n' ' ')
  elif [ "$mode" = check ]; then
    say "No figures of scripts/check-program.sh to check the cost of a run against."
    exit 1
  else
    say "No strace or valgrind here: the cost of a run is left as it is."
  fi
fi

documents=(README.md CONTRIBUTING.md doc/*.md)
new=$(mktemp -d)
trap 'rm -rf "$new"' EXIT
PROVA_OUTPUT_LINES=$output_lines PROVA_OUTPUT_BYTES=$output_bytes PROVA_OUTPUT_HEX=$output_hex PROVA_LOCK_WAIT=$lock_wait \
  PROVA_LOCK_WAIT_MS=$lock_wait_ms PROVA_MACHINE_ARCHS=$machine_archs PROVA_BUILDER=$release_builder PROVA_TMPFS_GIB=$release_tmpfs_gib \
  PROVA_STEPS=$steps PROVA_TERMINALS=$terminal_names PROVA_SIZES=$sizes PROVA_COST=$cost awk -v mode="$mode" -v version="$version" \
  -v terminals="$terminals" -v sequences="$sequences" -v distinct="$distinct" -v out="$new" \
  -v step_count="$(echo "$steps" | wc -l | tr -d ' ')" -f - "${documents[@]}" <<'AWK'
function problem(message) {
    if (!(message in said)) {
        print message > "/dev/stderr"
        said[message] = 1
        ++problems
    }
}

# In every match of pattern, the first number becomes value.
function set_number(what, pattern, value,    out, rest, m, old, count) {
    out = ""
    rest = text
    count = 0
    while (match(rest, pattern)) {
        m = substr(rest, RSTART, RLENGTH)
        out = out substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        match(m, /[0-9][0-9,.]*[0-9]|[0-9]/)
        old = substr(m, RSTART, RLENGTH)
        if (old != value && mode == "check") {
            problem(file ": " what " is " old ", the build's is " value)
        }
        out = out substr(m, 1, RSTART - 1) value substr(m, RSTART + RLENGTH)
        ++count
    }
    text = out rest
    found[what] += count
}

function squeeze(s) {
    gsub(/[ \n]+/, " ", s)
    return s
}

# "words" with the white space of "like" where both have as many words:
# the new figure keeps the old one's line breaks.
function respaced(words, like,    w, gaps, nw, ng, i, out) {
    nw = split(words, w, /[ \n]+/)
    ng = 0
    while (match(like, /[ \n]+/)) {
        gaps[++ng] = substr(like, RSTART, RLENGTH)
        like = substr(like, RSTART + RLENGTH)
    }
    if (ng != nw - 1) {
        return words
    }
    out = w[1]
    for (i = 2; i <= nw; ++i) {
        out = out gaps[i - 1] w[i]
    }
    return out
}

# Every match of pattern becomes want: a check fails on one that is not
# want, white space aside ("from" says where want comes from).
function set_text(what, pattern, want, from,    out, rest, m, count) {
    out = ""
    rest = text
    count = 0
    while (match(rest, pattern)) {
        m = substr(rest, RSTART, RLENGTH)
        out = out substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        if (squeeze(m) != squeeze(want)) {
            if (mode == "check") {
                problem(file ":" (gsub(/\n/, "&", out) + 1) ": " what ": \"" squeeze(m) "\"; " from " \"" squeeze(want) "\"")
            }
            m = respaced(want, m)
        }
        out = out m
        ++count
    }
    text = out rest
    found[what] += count
}

# 2058 as 2,058
function commas(n,    s) {
    s = n ""
    while (match(s, /[0-9][0-9][0-9][0-9](,|$)/)) {
        s = substr(s, 1, RSTART) "," substr(s, RSTART + 1)
    }
    return s
}

# Like set_number, for a figure that may be off by 5 % before a check fails;
# it is written rounded to "step".
function set_about(what, pattern, value, step,    out, rest, m, old, count, off, rounded) {
    rounded = commas(int(value / step + 0.5) * step)
    out = ""
    rest = text
    count = 0
    while (match(rest, pattern)) {
        m = substr(rest, RSTART, RLENGTH)
        out = out substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        match(m, /[0-9][0-9,]*[0-9]|[0-9]/)
        old = substr(m, RSTART, RLENGTH)
        gsub(/,/, "", old)
        off = old - value
        if (off < 0) off = -off
        if (mode == "check" && off > value * 0.05) {
            problem(file ": " what " is " old ", the build's is " value)
        }
        out = out substr(m, 1, RSTART - 1) (mode == "check" ? substr(m, RSTART, RLENGTH) : rounded) substr(m, RSTART + RLENGTH)
        ++count
    }
    text = out rest
    found[what] += count
}

function kib(bytes) { return int(bytes / 1024 + 0.5) }

# The sizes of a table row's packages as the row writes them: one, "A and
# B", or the smallest and the largest.
function size_cell(names, n,    i, low, high, k) {
    if (n == 1) {
        return kib(size[names[1]]) " KiB"
    }
    if (n == 2) {
        return kib(size[names[1]]) " and " kib(size[names[2]]) " KiB"
    }
    low = high = kib(size[names[1]])
    for (i = 2; i <= n; ++i) {
        k = kib(size[names[i]])
        if (k < low) low = k
        if (k > high) high = k
    }
    return low "\342\200\223" high " KiB"
}

function numbers(s, out,    n) {
    n = 0
    while (match(s, /[0-9]+/)) {
        out[++n] = substr(s, RSTART, RLENGTH) + 0
        s = substr(s, RSTART + RLENGTH)
    }
    return n
}

function package_row(row,    cell, names, n, first, base, ext, name, stated, want, a, b, i, na, nb, off) {
    cell = row
    sub(/^\|/, "", cell)
    sub(/\|.*/, "", cell)
    n = 0
    while (match(cell, /`[^`]*`/)) {
        name = substr(cell, RSTART + 1, RLENGTH - 2)
        cell = substr(cell, RSTART + RLENGTH)
        if (n == 0) {
            first = name
        } else if (name ~ /^_/) {  # `_arm64` beside prova_V_amd64.deb
            base = first
            ext = first
            sub(/\.[a-z.]*$/, "", base)
            sub(/.*_[^_.]*/, "", ext)
            sub(/_[^_]*$/, "", base)
            name = base name ext
        }
        names[++n] = name
        named[name] = 1
        if (have_sizes && !(name in size)) {
            problem(file ": the package " name " is not in build/release")
            return row
        }
    }
    if (!have_sizes) {
        return row
    }
    stated = row
    sub(/ *\| *$/, "", stated)
    sub(/.*\| */, "", stated)
    want = size_cell(names, n)
    if (mode == "check") {
        na = numbers(stated, a)
        nb = numbers(want, b)
        for (i = 1; i <= nb; ++i) {
            off = a[i] - b[i]
            if (off < 0) off = -off
            if (na != nb || (off > 2 && off > b[i] * 0.05)) {
                problem(file ": the size of " names[1] " is " stated ", build/release's is " want)
                break
            }
        }
        return row
    }
    sub(/\|[^|]*\| *$/, "| " want " |", row)
    return row
}

FNR == 1 { files[++file_count] = FILENAME }
{ texts[FILENAME] = texts[FILENAME] $0 "\n" }

# set_number, set_about or set_text in every document; the figure must
# stand somewhere.
function everywhere(kind, what, pattern, value, step,    i) {
    for (i = 1; i <= file_count; ++i) {
        file = files[i]
        text = texts[file]
        if (kind == "about") {
            set_about(what, pattern, value, step)
        } else if (kind == "text") {
            set_text(what, pattern, value, step)
        } else {
            set_number(what, pattern, value)
        }
        texts[file] = text
    }
    if (!found[what]) {
        problem("found in no document: " what)
    }
}

# The list of terminals, "terminals (`a`, `b`, `c`)", written again from
# "names" (separated by spaces) and wrapped.
function set_terminals(what, names,    pattern, out, rest, m, want, listed, n, list, i, line, wrapped) {
    pattern = "terminals[ \n]+\\(`[^`]+`(,[ \n]+`[^`]+`)*\\)"
    n = split(names, list, " ")
    want = ""
    for (i = 1; i <= n; ++i) {
        want = want (i > 1 ? " " : "") list[i]
    }
    out = ""
    rest = text
    while (match(rest, pattern)) {
        m = substr(rest, RSTART, RLENGTH)
        out = out substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        listed = m
        sub(/^terminals[ \n]+\(/, "", listed)
        gsub(/[`(),]/, "", listed)
        gsub(/[ \n]+/, " ", listed)
        sub(/ $/, "", listed)
        if (listed != want && mode == "check") {
            problem(file ": " what " is " listed ", the test's is " want)
        }
        # Wrapped at 76 columns, from where the list starts on its line.
        line = out
        sub(/.*\n/, "", line)
        line = length(line) + length("terminals (")
        wrapped = "terminals ("
        for (i = 1; i <= n; ++i) {
            item = "`" list[i] "`" (i < n ? "," : ")")
            if (i > 1 && line + 1 + length(item) > 76) {
                wrapped = wrapped "\n" item
                line = length(item)
            } else {
                wrapped = wrapped (i > 1 ? " " : "") item
                line += (i > 1 ? 1 : 0) + length(item)
            }
        }
        out = out (mode == "check" ? m : wrapped)
        found[what] += 1
    }
    text = out rest
}

# The step list: the bold names of the section "The gate", in order.
function check_steps(    i, section, listed, name, steps, seen) {
    for (i = 1; i <= file_count; ++i) {
        section = texts[files[i]]
        if (!match(section, /\n## The gate\n/)) {
            continue
        }
        seen = 1
        section = substr(section, RSTART + RLENGTH)
        if (match(section, /\n## /)) {
            section = substr(section, 1, RSTART)
        }
        listed = ""
        while (match(section, /\*\*[^*]+\*\*/)) {
            name = substr(section, RSTART + 2, RLENGTH - 4)
            gsub(/[ \n]+/, " ", name)
            listed = listed (listed == "" ? "" : "\n") name
            section = substr(section, RSTART + RLENGTH)
        }
        steps = ENVIRON["PROVA_STEPS"]
        gsub(/\n/, "; ", steps)
        gsub(/\n/, "; ", listed)
        if (listed != steps) {
            problem(files[i] ": the steps in bold in \"The gate\" are not those of scripts/test --list" \
                " (an edit by hand):\n  " files[i] ": " listed "\n  scripts/test: " steps)
        }
    }
    if (!seen) {
        problem("no document has a section \"The gate\"")
    }
}

END {
    n = split(ENVIRON["PROVA_SIZES"], lines, "\n")
    for (i = 1; i <= n; ++i) {
        if (split(lines[i], f, " ") == 2) {
            size[f[1]] = f[2]
            have_sizes = 1
        }
    }

    everywhere("number", "the version", "\nVersion [0-9]+\\.[0-9]+\\.[0-9]+", version)
    everywhere("number", "a package's version", "prova[-_][0-9]+\\.[0-9]+\\.[0-9]+[-_]", version)
    everywhere("number", "the source release's version", "prova-[0-9]+\\.[0-9]+\\.[0-9]+(\\.tar|[ \n`])", version)
    everywhere("number", "the release's tag", "`v[0-9]+\\.[0-9]+\\.[0-9]+`", version)
    everywhere("number", "the version of the Windows resource", "resource[ \n]+\\([0-9]+\\.[0-9]+\\.[0-9]+\\)", version)
    for (i = 1; i <= file_count; ++i) {
        file = files[i]
        text = texts[file]
        set_terminals("the list of terminals", ENVIRON["PROVA_TERMINALS"])
        texts[file] = text
    }
    if (!found["the list of terminals"]) {
        problem("found in no document: the list of terminals")
    }
    everywhere("number", "the count of terminals", "for[ \n]+[0-9]+[ \n]+terminals", terminals)
    everywhere("number", "the count of key sequences", "[0-9][0-9,]*[ \n]+sequences,", commas(sequences))
    everywhere("number", "the count of distinct key sequences", "[0-9][0-9,]*[ \n]+of[ \n]+them[ \n]+distinct", commas(distinct))
    everywhere("number", "the count of the gate's steps", "all[ \n]+[0-9]+[ \n]+steps", step_count)
    if (split(ENVIRON["PROVA_COST"], cost, " ") == 5) {
        everywhere("number", "the count of a run's own system calls", "[0-9]+[ \n]+system[ \n]+calls[ \n]+of[ \n]+its[ \n]+own", cost[1])
        everywhere("number", "the limit of a run's own system calls", "own[ \n]+\\(at[ \n]+most[ \n]+[0-9]+\\)", cost[2])
        everywhere("number", "the count of the start-up's system calls", "apart[ \n]+from[ \n]+the[ \n]+[0-9]+[ \n]+of", cost[3])
        everywhere("about", "the count of a run's instructions", "about[ \n]+[0-9,]+[ \n]+instructions[ \n]+\\(at", cost[4], 1000)
        everywhere("number", "the limit of a run's instructions", "instructions[ \n]+\\(at[ \n]+most[ \n]+[0-9,]+\\)", commas(cost[5]))
    }
    n = split(ENVIRON["PROVA_OUTPUT_LINES"], output_lines, "\n")
    block = "on standard output:\n\n```\n"
    sentence = ENVIRON["PROVA_OUTPUT_BYTES"] " bytes"
    for (i = 1; i <= n; ++i) {
        block = block output_lines[i] "\n"
        sentence = sentence " `" output_lines[i] "` CR LF"
    }
    block = block "```"
    program = "the program's output (src/driver.h's k_lines) gives"
    everywhere("text", "the output as shown", "on[ \n]+standard[ \n]+output:\n\n```\n[^`]*```", block, program)
    everywhere("text", "the output's bytes", "[0-9]+[ \n]+bytes([ \n]+`[^`]*`[ \n]+CR[ \n]+LF)+", sentence, program)
    everywhere("text", "the output's hex", "hex[ \n]+`[0-9A-F ]*`", "hex `" ENVIRON["PROVA_OUTPUT_HEX"] "`", program)
    everywhere("number", "the count of the output's bytes", "(the|its|same)[ \n]+[0-9]+[ \n]+bytes", ENVIRON["PROVA_OUTPUT_BYTES"])
    everywhere("text", "the lock's wait", "(one|two|three|four|five|six|seven|eight|nine|ten)[ \n]+seconds",
        ENVIRON["PROVA_LOCK_WAIT"] " seconds", "src/line_file.h's k_lock_wait_ms (" ENVIRON["PROVA_LOCK_WAIT_MS"] ") gives")
    everywhere("text", "the architectures scripts/test adds", "adds[ \n]+dpkg's[ \n]+[^)]*[ \n]+too\\)",
        ENVIRON["PROVA_MACHINE_ARCHS"], "scripts/test's architectures give")
    everywhere("text", "the user scripts/test makes", "the[ \n]+user[ \n]+`[^`]*`", "the user `" ENVIRON["PROVA_BUILDER"] "`",
        "scripts/lib.sh's release_builder gives")
    everywhere("number", "the size of scripts/test's tmpfs", "[0-9]+[ \n]+GiB[ \n]+tmpfs", ENVIRON["PROVA_TMPFS_GIB"])
    check_steps()

    for (k = 1; k <= file_count; ++k) {
        file = files[k]
        n = split(texts[file], lines, "\n")
        text = ""
        for (i = 1; i < n; ++i) {
            line = lines[i]
            if (line ~ /^\| `prova[-_]/) {
                line = package_row(line)
            }
            text = text line "\n"
        }
        texts[file] = text
    }
    if (have_sizes) {
        for (name in size) {
            if (!(name in named)) {
                problem("build/release holds " name ", which no table of packages names")
            }
        }
    }
    if (mode != "check") {
        for (k = 1; k <= file_count; ++k) {
            printf "%s", texts[files[k]] > (out "/" k)
            close(out "/" k)
        }
    }
    exit (problems > 0)
}
AWK
status=$?
# The layout names every file of src/; a new one asks for its row by hand.
for f in "$top"/src/*; do
  f=src/${f##*/}
  if ! grep -qF "\`$f\`" "$top/CONTRIBUTING.md"; then
    say "CONTRIBUTING.md: the layout does not name $f (an edit by hand)"
    status=1
  fi
done
# Every script a document or a script names is there (not the scripts'
# tests, tests/scripts/; the changelog's entries name what was); every
# script but the two commands the README names ends in .sh, so that tools
# that go by the name (duplicates) read it.
named_in=("$top"/README.md "$top"/CONTRIBUTING.md "$top"/doc/*.md "$top"/scripts/* "$top"/.ci/run "$top"/tests/CMakeLists.txt)
while read -r named; do
  [ -e "$top/$named" ] && continue
  say "$(grep -l -F "$named" "${named_in[@]}" | sed "s|^$top/||" | tr '\n' ' ')names $named, which is not there"
  status=1
done < <(cat "${named_in[@]}" | sed 's|tests/scripts/|tests/-/|g' | grep -o -E 'scripts/[a-z][a-z0-9_.-]*[a-z0-9]' | sort -u)
for f in "$top"/scripts/*; do
  case ${f##*/} in
    *.sh | run | test) ;;
    *)
      say "scripts/${f##*/}: name it ${f##*/}.sh, as the other scripts, so that duplicates reads it"
      status=1
      ;;
  esac
done
if [ "$mode" = check ]; then
  if [ "$status" != 0 ]; then
    say "The documents' figures are not the build's: scripts/update-docs.sh writes them (the sizes from build/release, which scripts/release.sh makes); a rule that changed wants a line in doc/changelog's UNRELEASED entry too (CONTRIBUTING.md, \"Changing a rule\")."
    exit 1
  fi
  say "${documents[*]}: version $version, $terminals terminals, $sequences sequences ($distinct distinct), $(echo "$steps" | wc -l | tr -d ' ') steps${sizes:+, the package sizes}${cost:+, the cost of a run}: as the build says"
  exit 0
fi
changed=0
for i in "${!documents[@]}"; do
  written="$new/$((i + 1))"
  [ -f "$written" ] || continue
  if ! cmp -s "$written" "$top/${documents[i]}"; then
    cat "$written" >"$top/${documents[i]}"
    say "${documents[i]}: figures written"
    changed=1
  fi
done
[ "$changed" = 1 ] || say "The documents: no figure to change"
[ "$status" = 0 ] || say "What is above needs an edit by hand."
exit "$status"
