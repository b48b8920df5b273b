# The README's commands for the package test, sourced by the scripts beside it:
# each block the README marks with "<!-- package-test: NAME -->" on the line
# before its fence is run as it stands, so the README and the test cannot drift.

readme=${readme:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/README.md}

# The commands of block NAME.
readme_block() {
    awk -v name="$1" '
        $0 == "<!-- package-test: " name " -->" { marked = 1; next }
        marked && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }
    ' "$readme"
}

# Runs block NAME in the current directory, each command echoed, the first that
# fails ending it. Where root has no sudo, sudo is the command itself, as the
# README says. apt answers its questions yes: nothing reads a terminal here.
run_readme_block() {
    local name=$1 commands
    commands=$(readme_block "$name")
    [ -n "$commands" ] || { echo "package: the README has no block \"$name\"" >&2; return 1; }
    echo "package: the README's $name commands:"
    printf '%s\n' "$commands" | sed 's/^/    /'
    local apt_config
    apt_config=$(mktemp /tmp/vexo-apt-XXXXXX)
    echo 'APT::Get::Assume-Yes "true";' >"$apt_config"
    APT_CONFIG=$apt_config DEBIAN_FRONTEND=noninteractive bash -c '
        set -euo pipefail
        if ! command -v sudo >/dev/null && [ "$(id -u)" -eq 0 ]; then
            sudo() { "$@"; }
        fi
        eval "$1"' readme "$commands" </dev/null
    local status=$?
    rm -f "$apt_config"
    return $status
}

# Starts block NAME, a server that a terminal keeps in the foreground, in the
# background in a process group of its own (ended with kill -- -PID), from the
# current directory, its output to FILE; its process id in readme_pid.
start_readme_block() {
    local name=$1 output=$2 commands
    commands=$(readme_block "$name")
    [ -n "$commands" ] || { echo "package: the README has no block \"$name\"" >&2; return 1; }
    echo "package: the README's $name commands, in the background:"
    printf '%s\n' "$commands" | sed 's/^/    /'
    setsid bash -c 'eval "$1"' readme "$commands" </dev/null >"$output" 2>&1 &
    readme_pid=$!
}
