# The machinery of scripts/test, which defines the steps (steps()), the
# packages they use and the helpers its steps call, then sources this: the
# options, the install phase, the steps side by side, the summary and the
# critical path.
#
# The install phase: first the base (quick_packages, base_packages: the
# compilers, CMake, Ninja, GoogleTest), before any step; then the rest in a
# few parts, beside the steps that need only the base; a step with --needs
# starts once the part that installs its packages has ended. apt-get and
# dpkg run one at a time, so a part is one apt-get: the packages of the
# longest steps (--first) first, then of the steps that need few, so that
# those start early.
#
# Every job (an install part or a step) records what it waited for: the
# job whose end let it start (its tree's step, its packages' part, or the
# step whose end freed a slot). Followed back from the job that ended last,
# that is the critical path, printed at the end with each job's time.

# A gate's install is its own, also where it runs inside a step of another.
unset PROVA_GATE_INSTALL
mode=all
action=run
only=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) mode=quick ;;
    --list) action=list ;;
    --packages) action=packages ;;
    --architectures) action=architectures ;;
    --only)
      [ $# -ge 2 ] || { say "scripts/test: --only needs a part of a step's name or command"; exit 2; }
      only=$2
      shift
      ;;
    *)
      say "usage: scripts/test [--quick] [--only WORDS] [--list | --packages]"
      exit 2
      ;;
  esac
  shift
done

names=() commands=() afters=() firsts=() needs=()
step() {
  local after= first=no need=
  while :; do
    case $1 in
      --after) after=$2; shift 2 ;;
      --after-all) after='*'; shift ;;
      --first) first=yes; shift ;;
      --needs) need=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local name=$1 command
  shift
  command=$(printf '%q ' "$@")
  # --only: the steps whose name or command holds those words.
  if [ -n "$only" ] && [[ "${name,,} ${command,,}" != *"${only,,}"* ]]; then
    return
  fi
  names+=("$name")
  commands+=("$command")
  afters+=("$after")
  firsts+=("$first")
  needs+=("$need")
}
steps
count=${#names[@]}
if [ "$count" = 0 ]; then
  say "scripts/test: no step's name or command holds '$only' (scripts/test --list names them)"
  exit 2
fi

# Each package once, in the order given.
unique() { printf '%s\n' "$@" | awk 'NF && !seen[$0]++'; }

# What the phase installs: the base first, then everything the steps name
# or the lists hold (the full gate's list too, for the scripts' own asks).
base=("${quick_packages[@]}")
[ "$mode" = quick ] || base+=(${base_packages[@]+"${base_packages[@]}"})
# shellcheck disable=SC2086
mapfile -t wanted < <(unique "${base[@]}" ${needs[*]} $([ "$mode" = quick ] || [ -n "$only" ] || echo "${all_packages[@]}"))

case $action in
  list)
    printf '%s\n' "${names[@]}"
    exit 0
    ;;
  packages)
    printf '%s\n' "${wanted[@]}"
    exit 0
    ;;
  architectures)
    printf '%s\n' ${architectures[@]+"${architectures[@]}"}
    exit 0
    ;;
esac

logs="$top/build/logs"
mkdir -p "$logs"
rm -f "$logs"/*.log
say "The log of each step is in $logs."
install_log="$logs/install.log"

# Every step gets a TMPDIR of its own, below one folder that goes at the
# end: some tools leave files there (lintian its mldbm-elf-* databases,
# Wine a wine-* folder a prefix's server keeps its socket in). Readable by
# all, as the packages step builds as another user below it.
gate_tmp=$(mktemp -d "${TMPDIR:-/tmp}/prova-gate.XXXXXX") || exit 1
chmod 0755 "$gate_tmp"
remove_gate_tmp() { rm -rf --one-file-system "$gate_tmp" 2>/dev/null; }
trap remove_gate_tmp EXIT

# --- The install phase.
gate_started=$SECONDS
# Steps' own scripts ask for their packages too (ensure_packages): in a
# step they wait for this phase while this file is there, and never
# install.
installing_mark="$gate_tmp/installing"
base_started=$SECONDS
if ! ensure_packages "${base[@]}" >>"$install_log" 2>&1; then
  cat "$install_log" >&2
  say "Cannot build and test without these."
  exit 1
fi
base_took=$((SECONDS - base_started))

# The rest, in parts: a part a step, the packages of that step that no part
# before installs: the --first steps' first, in the order of the list, then
# the step with the fewest such packages (then in the order of the list);
# the packages that no step names come last, in a part of their own.
parts=()
foreign=()
if can_install && command -v dpkg-query >/dev/null 2>&1; then
  declare -A planned=() absent=()
  for p in "${base[@]}"; do planned[$p]=1; done
  while read -r p; do absent[$p]=1; done < <(missing_packages "${wanted[@]}")
  # Adds a part of those of the packages $1 that are missing and in no part yet.
  add_part() {
    local p part=
    for p in $1; do
      [ -n "${planned[$p]:-}" ] && continue
      planned[$p]=1
      [ -n "${absent[$p]:-}" ] && part+="$p "
    done
    [ -n "$part" ] && parts+=("${part% }")
  }
  # Which step next: the --first ones (the longest, whose end bounds the
  # whole) in the order of the list, then the others, the one with the
  # fewest packages still to plan first, then in the order of the list.
  while :; do
    best=-1 best_key=
    for ((i = 0; i < count; ++i)); do
      [ -n "${needs[i]}" ] || continue
      n=0
      for p in ${needs[i]}; do
        [ -z "${planned[$p]:-}" ] && [ -n "${absent[$p]:-}" ] && n=$((n + 1))
      done
      [ "$n" -gt 0 ] || continue
      if [ "${firsts[i]}" = yes ]; then
        key=$(printf '0 000 %03d' "$i")
      else
        key=$(printf '1 %03d %03d' "$n" "$i")
      fi
      if [ "$best" -lt 0 ] || [[ $key < $best_key ]]; then
        best=$i best_key=$key
      fi
    done
    [ "$best" -ge 0 ] || break
    add_part "${needs[best]}"
  done
  add_part "${wanted[*]}"
  # The whole gate adds every architecture of the list; --quick and --only
  # those of the packages they install (wine32:i386).
  adding=(${architectures[@]+"${architectures[@]}"})
  if [ "$mode" = quick ] || [ -n "$only" ]; then
    mapfile -t adding < <(printf '%s\n' "${wanted[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u)
  fi
  for arch in ${adding[@]+"${adding[@]}"}; do
    [ "$(dpkg --print-architecture)" = "$arch" ] && continue
    dpkg --print-foreign-architectures | quiet_grep -x "$arch" || foreign+=("$arch")
  done
  # The architectures first, in the first part: it fetches their package
  # lists before it installs.
  if [ ${#foreign[@]} -gt 0 ] && [ ${#parts[@]} = 0 ]; then
    parts=("")
  fi
elif [ "$mode" = all ] && [ -z "$only" ]; then
  ensure_architectures "${architectures[@]}" >>"$install_log" 2>&1
  ensure_packages "${wanted[@]}" >>"$install_log" 2>&1
fi
part_count=${#parts[@]}
[ "$part_count" -gt 0 ] && : >"$installing_mark"

# Runs install part $1 (0-based): its output goes to the install log.
install_part() {
  local k=$1
  {
    echo "== install, part $((k + 1)) of $part_count: ${parts[k]}"
    if [ "$k" = 0 ] && [ ${#foreign[@]} -gt 0 ]; then
      ensure_architectures "${foreign[@]}" || exit 1
    fi
    # shellcheck disable=SC2086
    [ -z "${parts[k]}" ] || ensure_packages ${parts[k]}
  } >>"$install_log" 2>&1
}

# --- The jobs: install parts first (job k), then the steps (job part_count + i).
jobs=$((part_count + count))
state=() started=() ended=() took=() cpu=() logfile=() pids=() gate=() why=() label=()
for ((k = 0; k < part_count; ++k)); do
  state[k]=waiting
  label[k]="install, part $((k + 1)) of $part_count"
done
for ((i = 0; i < count; ++i)); do
  j=$((part_count + i))
  state[j]=waiting
  label[j]=${names[i]}
  logfile[j]="$logs/$(printf '%02d' $((i + 1)))-$(echo "${names[i]}" | tr -c 'A-Za-z0-9\n' '-').log"
done

# The part that installs package $1, or nothing when none does.
part_installing() {
  local k
  for ((k = 0; k < part_count; ++k)); do
    case " ${parts[k]} " in *" $1 "*) echo "$k"; return ;; esac
  done
}
# A step's packages' parts, as job numbers.
declare -A waits_for=()
for ((i = 0; i < count; ++i)); do
  list=
  for p in ${needs[i]}; do
    k=$(part_installing "$p")
    [ -n "$k" ] && list+="$k "
  done
  waits_for[$i]=$list
done

# A step whose packages are missing once they could have been installed is
# skipped, or fails under CI.
check_needs() {
  local i=$1 j=$((part_count + $1)) missing
  [ -n "${needs[i]}" ] && command -v dpkg-query >/dev/null 2>&1 || return 0
  # shellcheck disable=SC2086
  missing=$(missing_packages ${needs[i]} | tr '\n' ' ')
  [ -z "$missing" ] && return 0
  if [ "${CI:-}" = true ]; then
    commands[i]="echo 'Its packages are missing: $missing(see $install_log)'; false"
    return 0
  fi
  state[j]=skipped
  took[j]=0
  say "== ${names[i]}: skipped, its packages are missing: $missing(see $install_log)"
  return 1
}

# As many steps at a time as there are pairs of processors, at least two
# (some steps wait more than they compute: the packages step, the Windows
# tests), and 3 GiB of memory for each; the builds of each share out the
# processors. The install parts take no slot: they wait on the network and
# the disk. PROVA_GATE_SLOTS, where set, is the number instead.
processors=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
memory_gib=$(awk '/^MemTotal:/ {print int($2 / 1048576)}' /proc/meminfo 2>/dev/null)
slots=$((processors / 2))
[ "$slots" -ge 2 ] || slots=2
[ -n "$memory_gib" ] && [ $((memory_gib / 3)) -lt "$slots" ] && slots=$((memory_gib / 3))
[ "$slots" -ge 1 ] || slots=1
case ${PROVA_GATE_SLOTS:-} in
  '' | 0 | *[!0-9]*) ;;
  *) slots=$PROVA_GATE_SLOTS ;;
esac
build_jobs=$(((processors + slots - 1) / slots + 1))

# What a failed step's log says of the failure: the output of each test
# that failed and CTest's closing lines; else the build's first failure;
# else the log's end.
what_failed() {
  if grep -q -E '^[0-9]+% tests passed' "$1"; then
    awk '
      /^ *[0-9]+\/[0-9]+ Test +#/ { shown = $0 ~ /\*\*\*|Not Run/ }
      /^ *Start +[0-9]+: / { shown = 0; next }
      /^[0-9]+% tests passed/ { shown = 1 }
      shown' "$1" | head -n 200
  elif grep -q '^FAILED: ' "$1"; then
    sed -n '/^FAILED: /,$p' "$1" | head -n 60
  else
    tail -n 40 "$1"
  fi
}

# Whether job $1 has ended (passed, failed or skipped).
over() { case ${state[$1]} in waiting | running) return 1 ;; esac; }

# Whether job $1 may start now, and if not, nothing; a step waits for its
# parts, for the step whose tree it shares, or (--after-all) for every
# other job.
ready() {
  local j=$1 i k
  [ "${state[j]}" = waiting ] || return 1
  if [ "$j" -lt "$part_count" ]; then
    [ "$j" = 0 ] || over $((j - 1))
    return
  fi
  i=$((j - part_count))
  for k in ${waits_for[$i]}; do
    over "$k" || return 1
  done
  case ${afters[i]} in
    "") return 0 ;;
    '*')
      for ((k = 0; k < jobs; ++k)); do
        [ "$k" = "$j" ] || over "$k" || return 1
      done
      return 0
      ;;
  esac
  for ((k = 0; k < count; ++k)); do
    [ "${names[k]}" = "${afters[i]}" ] && ! over $((part_count + k)) && return 1
  done
  return 0
}

# Why job $1, starting now, waited until the end of job $2 (or -1, the
# base install): what the critical path says of it.
reason() {
  local j=$1 last=$2 i=$(($1 - part_count))
  if [ "$last" -lt 0 ]; then
    echo "the base install"
  elif [ "$j" -lt "$part_count" ]; then
    echo "the part before"
  elif [ "${afters[i]}" = '*' ]; then
    echo "every other step"
  elif [ "$last" -lt "$part_count" ]; then
    echo "its packages"
  elif [ "${names[last - part_count]}" = "${afters[i]}" ]; then
    echo "the step whose tree it shares"
  else
    echo "a free slot"
  fi
}

launch() {
  local j=$1 last=$2 i=$(($1 - part_count))
  gate[j]=$last
  why[j]=$(reason "$j" "$last")
  state[j]=running
  started[j]=$SECONDS
  if [ "$j" -lt "$part_count" ]; then
    install_part "$j" &
  else
    mkdir -p "$gate_tmp/$i"
    (
      export CMAKE_BUILD_PARALLEL_LEVEL=$build_jobs TMPDIR="$gate_tmp/$i" PROVA_GATE_INSTALL=$installing_mark
      eval "${commands[i]}"
      status=$?
      # The processor time of what it ran and waited for (a server it left
      # running is not in it): on two processors the sum bounds the gate.
      # Not in a pipeline: a forked shell has no children's time.
      LC_ALL=C times >"$gate_tmp/$i.cpu"
      exit "$status"
    ) </dev/null >"${logfile[j]}" 2>&1 &
  fi
  pids[j]=$!
}

finish() {
  local j=$1 status=$2 i=$(($1 - part_count))
  ended[j]=$SECONDS
  took[j]=$((ended[j] - started[j]))
  if [ "$j" -lt "$part_count" ]; then
    state[j]=passed
    [ "$status" = 0 ] || state[j]=failed
    apt_updated=yes  # the first part fetched the package lists: the next need not
    [ $((j + 1)) = "$part_count" ] && rm -f "$installing_mark"
    say "== ${label[j]}: ${state[j]} in ${took[j]} s (${parts[j]:-the architectures ${foreign[*]}})"
    return
  fi
  # times' second line, "1m2.5s 0m3.1s": the children's user and system
  # time, to whole seconds.
  cpu[j]=$(awk 'NR == 2 { t = 0; for (f = 1; f <= 2; ++f) { split($f, a, /[ms]/); t += a[1] * 60 + a[2] } printf "%d", t + 0.5 }' \
    "$gate_tmp/$i.cpu" 2>/dev/null)
  if [ "$status" = 0 ]; then
    state[j]=passed
    say "== ${names[i]}: passed in ${took[j]} s"
  else
    state[j]=failed
    say "== ${names[i]}: FAILED in ${took[j]} s; from ${logfile[j]}:"
    what_failed "${logfile[j]}" | sed 's/^/   | /' >&2
  fi
  grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "${logfile[j]}" | sed 's/^/   /' >&2
  grep '^waited .* for the gate.s install' "${logfile[j]}" | sed 's/^/   /' >&2
}

# Launches what may start now, after the end of job $1: the install parts
# (no slot), the --first steps, then the others in the order of the list.
# A step skipped here ends at once, so what waited for it is tried again.
running_steps=0
running_parts=0
launch_ready() {
  local last=$1 pass j i changed=yes
  while [ "$changed" = yes ]; do
    changed=no
    for ((j = 0; j < part_count; ++j)); do
      if ready "$j"; then
        launch "$j" "$last"
        running_parts=$((running_parts + 1))
      fi
    done
    for pass in yes no; do
      for ((i = 0; i < count && running_steps < slots; ++i)); do
        j=$((part_count + i))
        [ "$pass" = yes ] && [ "${firsts[i]}" = no ] && continue
        ready "$j" || continue
        changed=yes
        check_needs "$i" || continue
        launch "$j" "$last"
        running_steps=$((running_steps + 1))
      done
    done
  done
}

launch_ready -1
while [ $((running_steps + running_parts)) -gt 0 ]; do
  wait -n -p done_pid
  status=$?
  for ((j = 0; j < jobs; ++j)); do
    if [ "${state[j]}" = running ] && [ "${pids[j]}" = "$done_pid" ]; then
      finish "$j" "$status"
      if [ "$j" -lt "$part_count" ]; then
        running_parts=$((running_parts - 1))
      else
        running_steps=$((running_steps - 1))
      fi
      launch_ready "$j"
      break
    fi
  done
done
rm -f "$installing_mark"
# Folders the steps' tools left in their TMPDIR, for the logs; all go.
for ((i = 0; i < count; ++i)); do
  left=$(ls -A "$gate_tmp/$i" 2>/dev/null | head -n 20 | tr '\n' ' ')
  [ -n "$left" ] && echo "left in its TMPDIR, removed: $left" >>"${logfile[part_count + i]}"
done
remove_gate_tmp

passed=0
failed=0
say ""
install_total=$base_took
for ((k = 0; k < part_count; ++k)); do
  install_total=$((install_total + took[k]))
done
cpu_total=0
say "$(printf '%-52s %-7s %5s %8s %8s' "" "" "took" "cpu" "started")"
say "$(printf '%-52s %-7s %5d s %8s %6d s' "install, the base" "" "$base_took" "" 0)"
for ((j = 0; j < jobs; ++j)); do
  say "$(printf '%-52s %-7s %5d s %8s %8s' "${label[j]}" "${state[j]}" "${took[j]:-0}" \
    "${cpu[j]:+${cpu[j]} s}" "${started[j]:+$((started[j] - gate_started)) s}")"
  [ "$j" -lt "$part_count" ] && continue
  cpu_total=$((cpu_total + ${cpu[j]:-0}))
  case ${state[j]} in
    passed) passed=$((passed + 1)) ;;
    failed) failed=$((failed + 1)) ;;
  esac
done
say "$(printf '%-52s %-7s %5d s %8s %8s' "all, side by side ($slots at a time)" "" "$((SECONDS - gate_started))" "$cpu_total s" "")"
[ "$part_count" -gt 0 ] &&
  say "$(printf '%-52s %-7s %5d s' "the install phase, beside the steps" "" "$install_total")"

# The critical path: from the job that ended last, back through what each
# waited for.
last=-1
for ((j = 0; j < jobs; ++j)); do
  [ -n "${ended[j]:-}" ] || continue
  if [ "$last" -lt 0 ] || [ "${ended[j]}" -ge "${ended[last]}" ]; then last=$j; fi
done
path=()
while [ "$last" -ge 0 ]; do
  path=("${label[last]} ${took[last]} s (after ${why[last]})" "${path[@]}")
  last=${gate[last]}
done
if [ ${#path[@]} -gt 0 ]; then
  say "critical path: install, the base $base_took s"
  for link in "${path[@]}"; do
    say "  -> $link"
  done
fi
for ((i = 0; i < count; ++i)); do
  [ "${state[part_count + i]}" = failed ] && say "failed: ${names[i]} (log: ${logfile[part_count + i]})"
done
for ((k = 0; k < part_count; ++k)); do
  [ "${state[k]}" = failed ] && say "failed: ${label[k]} (log: $install_log)"
done
echo "scripts/test: $passed steps passed, $failed failed"
[ "$failed" = 0 ]
