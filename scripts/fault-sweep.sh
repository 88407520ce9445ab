#!/usr/bin/env bash
# Fails each of the release program's own system calls in turn, at every
# occurrence, with the errors that call can give, and sends signals at the
# calls of the key wait (strace's fault injection); each run is a row,
# checked against what the README promises (tests/sweep_row.cpp). The calls
# are those of a clean run in each start, so the rows follow the code.
#
#   scripts/fault-sweep.sh [--tree DIR] [--jobs N] [--full] [--only GLOB]
#
# --tree: test the programs of another build tree (PROVA_SWEEP_TREE too);
# else the native preset's tree, configured and built first. --full: a
# signal at every call of the key wait, not just at the ends of each run
# of like calls and at the calls for that signal. --only: the rows whose
# name matches. Prints every row with its verdict and ends with
# a count; non-zero while a row breaks a promise. The traces of the rows
# that failed stay in <tree>/fault-sweep. A run may take as long as a lock
# held for good makes it wait, and a second more (tests/sweep_row.cpp
# takes that from LineFile::k_lock_wait_ms), or PROVA_SWEEP_MAX_MS ms.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
self="$top/scripts/fault-sweep.sh"

# Rows whose failure comes from the injection, not from the program: an
# error the call cannot give in that state. Globs over row names.
exclusions=(
  '*/ioctl#*:TCSETS/EBADF' "the terminal's descriptor stays open through the wait: tcsetattr cannot give EBADF"
  '*/ioctl#*:TCSETS/ENOTTY' "the descriptor is a terminal, its mode was just read: tcsetattr cannot give ENOTTY"
  'size-limit/ftruncate#2:file/*' "the cut back to the last whole line refused as well (EIO of a failing disk; a shrinking ftruncate of a file open for writing cannot give the others): the part line stays, as the README says"
)

# Where strace writes its trace, into $trace_target: the size-limit start's
# limit would cut a file the tracer writes, but not a pipe to a reader that
# lifts it.
trace_to() {
  if [ "$1" = size-limit ]; then
    trace_target="|ulimit -S -f unlimited; exec cat >'$2'"
  else
    trace_target=$2
  fi
}

# The rows are run many to a shell, and a row forks nothing but its run:
# a process start costs as much as the run itself. The trace is read with
# the shell's own read into $trace_text, from the file $trace_file (a file
# it reads a block at a time, a pipe a byte at a time).
read_trace() {
  local LC_ALL=C  # bytes, not characters: the shell's own reading
  trace_file=$1 trace_text=
  [ -r "$1" ] && IFS= read -r -d '' trace_text <"$1"
  trace_text=$'\n'$trace_text
}
# Whether the trace holds a line that begins (after the process number)
# with $1, a regular expression.
trace_has_line() {
  local LC_ALL=C
  [[ $trace_text =~ $'\n'[0-9]*\ *$1 ]]
}
# How many lines begin with the call $1, into $calls_seen.
count_calls() {
  local line LC_ALL=C
  calls_seen=0
  mapfile -t trace_lines <"$trace_file"
  for line in "${trace_lines[@]}"; do
    [[ $line =~ ^[0-9]*\ *$1\( ]] && calls_seen=$((calls_seen + 1))
  done
}
# The tracer writes its last line after the program has ended.
wait_for_trace() {
  local k
  for ((k = 0; k < 200; ++k)); do
    read_trace "$1"
    trace_has_line '\+\+\+ ' && return
    sleep 0.02
  done
}

# Runs one row in the folder $dir: NAME START CALL OCCURRENCE INJECTION
# SIGNAL [THEN], THEN a second injection, CALL:signal=N:when=M; prints the
# row's name and verdict.
run_row() {
  local name=$1 start=$2 call=$3 occurrence=$4 injection=$5 signal=$6 then=${7:-}
  local inject=() verdict status trace_target calls_seen=0
  [ "$call" != - ] && inject=(-e "inject=$call:$injection:when=$occurrence")
  [ -n "$then" ] && inject+=(-e "inject=$then")
  trace_to "$start" "$dir/trace"
  verdict=$("$row_driver" "$start" "$dir" "$signal" -- strace -DDD -f -o "$trace_target" "${inject[@]}" "$program")
  status=$?
  wait_for_trace "$dir/trace"
  if [ "$status" = 0 ] && [ "$call" != - ]; then
    # A row whose call never came proves nothing.
    if [[ $injection == error=* ]]; then
      [[ $trace_text =~ \(INJECTED\)($|$'\n') ]] || { status=1 verdict="FAIL the call never came (${verdict#pass })"; }
    else
      # A signal sent is not always seen: one held and then ignored is dropped.
      count_calls "$call"
      [ "$calls_seen" -ge "$occurrence" ] ||
        { status=1 verdict="FAIL the call never came (${verdict#pass })"; }
    fi
  fi
  # A signal after a failed call may never be sent, as that call may end
  # the wait: then the row is one without it.
  [ "$status" != 0 ] && [ -n "$then" ] && count_calls "${then%%:*}"
  if [ "$status" != 0 ] && [ -n "$then" ] && [ "$calls_seen" -lt "${then##*when=}" ]; then
    dir="$dir.again"
    mkdir "$dir"
    trace_to "$start" "$dir/trace"
    verdict=$("$row_driver" "$start" "$dir" 0 -- strace -DDD -f -o "$trace_target" "${inject[@]}" "$program")
    status=$?
    wait_for_trace "$dir/trace"
    verdict="$verdict (no signal: its call never came)"
  fi
  if [ "$status" != 0 ]; then
    mkdir -p "$kept" && cp "$dir/trace" "$kept/${name//\//_}.trace" 2>/dev/null
  fi
  printf '%s %s\n' "$name" "$verdict"
}

# --- A file of rows, a row a line, run by xargs: each in a folder of its
# own, made at once, all removed at the end.
if [ "${1:-}" = --rows ]; then
  chunk_dir="$work_rows/${2##*/}"
  mapfile -t chunk <"$2"
  dirs=()
  for ((k = 0; k < ${#chunk[@]}; ++k)); do dirs+=("$chunk_dir/$k"); done
  mkdir -p "${dirs[@]}"
  for ((k = 0; k < ${#chunk[@]}; ++k)); do
    dir=${dirs[k]}
    read -r -a fields <<<"${chunk[k]}"
    run_row "${fields[@]}"
  done
  rm -rf "$chunk_dir"
  exit 0
fi

tree=${PROVA_SWEEP_TREE:-}
# The processors this may use, and two more: a row spends much of its time
# waiting for the tracer's stops.
jobs=$(($(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2) + 2))
full=no
only='*'
while [ $# -gt 0 ]; do
  case $1 in
    --tree) tree=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --full) full=yes; shift ;;
    --only) only=$2; shift 2 ;;
    *) say "usage: scripts/fault-sweep.sh [--tree DIR] [--jobs N] [--full] [--only GLOB]"; exit 2 ;;
  esac
done

ensure_packages strace || exit 1
if [ -z "$tree" ]; then
  ensure_packages "${build_tools[@]}" "${test_tools[@]}" || exit 1
  configure native -DBUILD_TESTING=ON || exit 1
  tree="$top/build/native"
fi
cmake --build "$tree" --target prova prova_startup_probe prova_sweep_row >&2 || exit 1
export program="$tree/prova"
export row_driver="$tree/tests/prova_sweep_row"
export kept="$tree/fault-sweep"
probe="$tree/tests/prova_startup_probe"
rm -rf "$kept"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export work_rows="$work/rows"
mkdir -p "$work_rows"

detached_starts=(empty older no-output size-limit)
terminal_starts=(letter arrow ttou-ignored)

# The calls of a clean run in a start, one a line: NAME OCCURRENCE LINE,
# OCCURRENCE counted from the exec on as strace counts for "when".
calls_of() {
  awk '
    /^[0-9]+ +(\+\+\+|---)/ { next }
    {
      line = $0
      sub(/^[0-9]+ +/, "", line)
      name = line
      sub(/\(.*/, "", name)
      if (name == "execve") started = 1
      if (!started) next
      print name, ++seen[name], line
    }' "$1"
}

clean_trace() {
  local dir="$work/clean-$1"
  mkdir -p "$dir"
  trace_to "$1" "$dir/trace"
  "$row_driver" "$1" "$dir" 0 -- strace -DDD -f -o "$trace_target" "${2:-$program}" >"$dir/verdict"
  wait_for_trace "$dir/trace"
  echo "$dir/trace"
}

# The C library's start-up: the calls of a program that returns at once,
# without its exit.
startup=$(calls_of "$(clean_trace empty "$probe")" | awk '$1 != "exit_group" {print $1}')
startup_count=$(printf '%s\n' "$startup" | wc -l)

# The program's own calls in a start: after the start-up, without the exit.
own_calls() {
  local calls
  calls=$(calls_of "$1")
  if [ "$(printf '%s\n' "$calls" | head -n "$startup_count" | awk '{print $1}')" != "$startup" ]; then
    say "The start-up of $1 is not that of the probe:"
    printf '%s\n' "$calls" | head -n "$startup_count" >&2
    return 1
  fi
  printf '%s\n' "$calls" | tail -n +$((startup_count + 1)) | awk '$1 != "exit_group"'
}

# What each call is, for its name in the rows and its errors: NAME
# OCCURRENCE DETAIL LINE, where DETAIL is the descriptor's role (stdout,
# tty, file, followed from the open on), fcntl's or ioctl's command, the
# signal of a signal call.
describe_calls() {
  awk -v closed_output="$1" '
    BEGIN { if (!closed_output) role[1] = "stdout"; role[0] = "stdin"; role[2] = "stderr" }
    {
      name = $1; line = $0; sub(/^[^ ]+ [^ ]+ /, "", line)
      fd = line; sub(/^[a-z0-9_]+\(/, "", fd); sub(/[,)].*/, "", fd)
      result = line; sub(/.*\) += /, "", result); sub(/ .*/, "", result)
      detail = "-"
      if (name == "openat") {
        path = line; sub(/^openat\([^,]*, "/, "", path); sub(/".*/, "", path)
        detail = path
        if (result ~ /^[0-9]+$/) role[result] = path == "/dev/tty" ? "tty" : "file"
      } else if (name == "fcntl") {
        detail = line; sub(/^fcntl\([0-9]+, /, "", detail); sub(/[,)].*/, "", detail)
        if (detail ~ /^F_DUPFD/ && result ~ /^[0-9]+$/) role[result] = role[fd]
      } else if (name == "ioctl") {
        detail = line; sub(/^ioctl\([0-9]+, /, "", detail); sub(/,.*/, "", detail); sub(/.* or /, "", detail)
      } else if (name == "rt_sigaction") {
        detail = line; sub(/^rt_sigaction\(/, "", detail)
        how = detail ~ /^[A-Z0-9_]+, NULL/ ? "get" : "set"
        sub(/,.*/, "", detail); detail = detail "_" how
      } else if (name == "rt_sigprocmask") {
        detail = line; sub(/^rt_sigprocmask\(/, "", detail); sub(/,.*/, "", detail)
      } else if (name ~ /^(read|write|close|newfstatat|fstat|ftruncate|lseek)$/) {
        detail = fd in role ? role[fd] : "fd" fd
        if (name == "close") delete role[fd]
      }
      print name, $2, detail, line
    }'
}

# The errors a call can give, as the manual pages list them for it.
errors_of() {
  local name=$1 detail=$2
  case "$name $detail" in
    "openat /dev/tty") echo EINTR EACCES ENOENT ENXIO EIO EMFILE ENFILE ENOMEM EAGAIN ;;
    openat*) echo EINTR EACCES EPERM ENOENT EIO ENOSPC EDQUOT EROFS EISDIR ELOOP EMFILE ENFILE ENOMEM EAGAIN ;;
    newfstatat* | fstat*) echo EBADF EIO ENOMEM EOVERFLOW ;;
    "fcntl F_SETFL") echo EBADF EINVAL EPERM ;;
    "fcntl F_SETLK") echo EINTR EAGAIN EACCES ENOLCK EINVAL EBADF ;;
    "fcntl F_DUPFD"*) echo EINVAL EMFILE EBADF ;;
    fcntl*) echo EBADF EINVAL ;;
    "ftruncate "*) echo EINTR EIO EPERM EINVAL EROFS EBADF ;;
    "write stdout") echo EINTR EIO ENOSPC EDQUOT EFBIG EAGAIN EPIPE EBADF EINVAL ;;
    "write tty") echo EINTR EIO EAGAIN EBADF ;;
    "write "*) echo EINTR EIO ENOSPC EDQUOT EFBIG EAGAIN EBADF EINVAL EPERM ;;
    "read tty") echo EINTR EIO EAGAIN EBADF EINVAL ;;
    "read "*) echo EINTR EIO EAGAIN EBADF EINVAL ;;
    "close "*) echo EINTR EIO ENOSPC EDQUOT EBADF ;;
    rt_sigprocmask* | rt_sigaction* | rt_sigpending*) echo EINVAL ;;
    "ioctl TCGETS") echo EBADF ENOTTY EIO ;;
    "ioctl TCSETS"*) echo EINTR EIO EINVAL ENOTTY EBADF ;;
    "ioctl TIOCGPGRP") echo EBADF ENOTTY EIO ;;
    ioctl*) echo EBADF ENOTTY EINVAL EIO ;;
    pselect6* | select* | poll* | ppoll*) echo EINTR EBADF EINVAL ENOMEM ;;
    kill* | tgkill* | tkill*) echo EPERM ESRCH EINVAL ;;
    nanosleep* | clock_nanosleep*) echo EINTR EINVAL ;;
    brk* | mmap* | munmap* | mprotect*) echo ENOMEM ;;
    getpid* | getpgrp* | gettid* | getppid*) ;;  # cannot fail
    *) echo EINVAL ENOMEM EPERM EIO ;;  # a call new to the program: the errors most calls have
  esac
}

signal_number() {
  case $1 in
    SIGRTMIN) echo 32 ;;
    SIGRT_*) echo $((32 + ${1#SIGRT_})) ;;
    *) kill -l "${1#SIG}" ;;
  esac
}

rows="$work/rows.txt"
: >"$rows"
add_row() {
  # Rows' names never hold a space: NAME START CALL OCCURRENCE INJECTION SIGNAL
  local name=$1
  shift
  # shellcheck disable=SC2053
  [[ $name == $only ]] && printf '%s %s\n' "${name// /_}" "$*" >>"$rows"
}

# Starts with a clean run only: a lock held for good makes a run of
# hundreds of like calls, and standard output aimed at prova.txt (by its
# name or another) hangs a run while that is a fault; the other starts
# sweep the same calls.
clean_only=(lock-held append-output same-output link-output)
mapfile -t ending_signals < <("$row_driver" --ending-signals)
all_starts=("${detached_starts[@]}" "${terminal_starts[@]}" "${clean_only[@]}")
for start in "${all_starts[@]}"; do
  clean_trace "$start" >/dev/null &
done
wait
for start in "${all_starts[@]}"; do
  trace="$work/clean-$start/trace"
  add_row "$start/clean" "$start" - 0 - 0
  case " ${clean_only[*]} " in *" $start "*) continue ;; esac
  calls=$(own_calls "$trace") || exit 1
  tty=$(awk '$1 == "openat" && $0 ~ /"\/dev\/tty"/ && $NF ~ /^[0-9]+$/ {print $NF}' <<<"$calls")
  described="$work/calls-$start"
  describe_calls "$([ "$start" = no-output ] && echo 1 || echo 0)" <<<"$calls" >"$described"
  while read -r name occurrence detail _; do
    for error in $(errors_of "$name" "$detail"); do
      add_row "$start/$name#$occurrence:$detail/$error" "$start" "$name" "$occurrence" "error=$error" 0
    done
  done <"$described"

  case " ${terminal_starts[*]} " in *" $start "*) ;; *) continue ;; esac
  # The key wait: from the first call on the terminal after its open to the
  # last before its close. The signals: every one the program handles, and
  # every one whose default action ends or stops a program, 32 and 33 too,
  # which the C library keeps for itself.
  awk -v tty="$tty" '
    { fd = $4; sub(/^[a-z0-9_]+\(/, "", fd); sub(/[,)].*/, "", fd) }
    $1 == "close" && fd == tty { exit }
    begun || ($1 != "openat" && fd == tty) { begun = 1; print }' "$described" >"$work/wait-$start"
  handled=$(awk '$0 ~ /rt_sigaction\(SIG[A-Z0-9_]+, \{sa_handler=0x/ { s = $3; sub(/_set$/, "", s); print s }' \
    "$work/wait-$start" | sort -u)
  numbers=()
  realtime=()
  declare -A number_of=()
  for s in $handled; do
    n=$(signal_number "$s")
    number_of[$s]=$n
    if [ "$n" -ge 32 ]; then realtime+=("$n"); else numbers+=("$n"); fi
  done
  # Those it must handle too, known from the system rather than from the
  # program: a signal left out of its table is sent all the same.
  mapfile -t numbers < <(printf '%s\n' ${numbers[@]+"${numbers[@]}"} ${realtime[@]+"${realtime[@]}"} \
    "${ending_signals[@]}" | sort -n -u)
  # In a run of more than two like calls (the handlers put in one after
  # another) a signal comes at the first and the last of the run and at
  # the calls for that signal itself, unless --full.
  awk '{print $1}' "$work/wait-$start" | uniq -c | awk '{for (i = 0; i < $1; ++i) print $1, i, $1 - 1}' |
    paste -d ' ' - "$work/wait-$start" >"$work/runs-$start"
  for n in "${numbers[@]}"; do
    label=$(kill -l "$n" 2>/dev/null)
    label=${label:+SIG$label}
    label=${label:-$n}
    while read -r length index last name occurrence detail _; do
      if [ "$full" = no ] && [ "$length" -gt 2 ] && [ "$index" != 0 ] && [ "$index" != "$last" ]; then
        own=${detail%_*}
        [ "${number_of[$own]:-}" = "$n" ] || continue
      fi
      add_row "$start/$name#$occurrence:$detail/$label" "$start" "$name" "$occurrence" "signal=$n" "$n"
    done <"$work/runs-$start"
  done
  unset number_of

  # A failed change of the signal mask, and then a signal at the next call
  # and at the next read of a key: the mask that call was to save or set
  # must not decide what the signal does.
  awk '$1 == "rt_sigprocmask" {print NR}' "$work/wait-$start" | while read -r at; do
    read -r _ occurrence _ < <(sed -n "${at}p" "$work/wait-$start")
    awk -v at="$at" 'NR == at + 1 || (NR > at && $1 == "read" && $3 == "tty" && !read++) {print $1, $2, $3}' \
      "$work/wait-$start" | sort -u | while read -r then_name then_occurrence then_detail; do
      for n in $(kill -l INT) $(kill -l TSTP); do
        add_row "$start/rt_sigprocmask#$occurrence/EINVAL/then/$then_name#$then_occurrence:$then_detail/SIG$(kill -l "$n")" \
          "$start" rt_sigprocmask "$occurrence" error=EINVAL "$n" "$then_name:signal=$n:when=$then_occurrence"
      done
    done
  done
done

for start in "${all_starts[@]}"; do
  verdict=$(cat "$work/clean-$start/verdict")
  case $verdict in pass*) ;; *) say "The clean run of $start fails: $verdict" ;; esac
done

total=$(wc -l <"$rows")
say "$total rows, $jobs at a time"
started=$SECONDS
results="$work/results.txt"
# In files of rows, eight for each job, so that the last to end ends soon
# after the others; none where --only took no row.
chunks="$work/chunks"
mkdir -p "$chunks"
per_file=$(((total + jobs * 8 - 1) / (jobs * 8)))
[ "$per_file" -ge 1 ] && split -l "$per_file" -a 4 "$rows" "$chunks/rows-"
find "$chunks" -name 'rows-*' | sort | xargs -r -P "$jobs" -n 1 "$self" --rows >"$results"

passed=0 failed=0 artefacts=0
while read -r name verdict; do
  reason=
  if [[ $verdict != pass* ]]; then
    for ((i = 0; i < ${#exclusions[@]}; i += 2)); do
      # shellcheck disable=SC2053
      if [[ $name == ${exclusions[i]} ]]; then
        reason=${exclusions[i + 1]}
        break
      fi
    done
  fi
  if [[ $verdict == pass* ]]; then
    passed=$((passed + 1))
    printf '%s %s\n' "$name" "$verdict"
  elif [ -n "$reason" ]; then
    artefacts=$((artefacts + 1))
    printf '%s artefact (%s): %s\n' "$name" "$reason" "$verdict"
  else
    failed=$((failed + 1))
    printf '%s %s\n' "$name" "$verdict"
    printf '%s %s\n' "$name" "$verdict" >>"$work/failed.txt"
  fi
done < <(sort "$results")
# Again at the end, where the gate shows a failed step's log.
if [ -s "$work/failed.txt" ]; then
  echo "Rows that break a promise (their traces are in $kept):"
  cat "$work/failed.txt"
fi
ran=$((passed + failed + artefacts))
[ "$ran" = "$total" ] || { say "only $ran of $total rows gave a verdict"; failed=$((failed + total - ran)); }
echo "fault-sweep: $total rows in $((SECONDS - started)) s: $passed passed, $failed failed, $artefacts artefacts of the injection"
[ "$failed" = 0 ]
