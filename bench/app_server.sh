# The benchmarks' folder and printer application servers on 127.0.0.1
# (sourced by bench/app.sh, bench/barcodes.sh and bench/pdf_path.sh): each
# server writes its jobs' files in a folder of its own under $tmp, and its
# process id joins $pids for the cleanup at the benchmark's exit.

# The benchmark's folder $tmp, named after it and open to the users its
# servers run as (cupsd's lp, the renderer's), and $pids, the processes it
# starts: at its exit they are stopped and the folder removed.
bench_folder() {  # name
    tmp="$(mktemp -d "${TMPDIR:-/tmp}/vexo-$1-bench.XXXXXX")"
    chmod 755 "$tmp"
    pids=()
    trap bench_cleanup EXIT
}

bench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}

# As root: lprint installed from Debian's archive when it is missing, then the
# calling script run again in a network namespace of its own whose only
# interface is the loopback, as LPrint 1.1 listens on every address whatever its
# listen-hostname. Returns at once when not root or already there.
with_lprint_alone() {  # "$0" "$@" of the caller
    [ "$(id -u)" = 0 ] && [ -z "${VEXO_BENCH_NETNS:-}" ] || return 0
    # Before the network namespace, which has no way to the archive.
    if ! command -v lprint >/dev/null; then
        echo "== installing lprint from Debian's archive"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lprint >/dev/null
    fi
    exec unshare --net env VEXO_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
}

# A document rendered by Ghostscript as 8-bit grey PWG raster at 203 dpi.
render_pwg() {  # source output [gs options]
    local source=$1 output=$2
    shift 2
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r203 -dcupsColorSpace=18 \
        -dcupsBitsPerColor=8 "$@" -sOutputFile="$output" "$source" >/dev/null 2>&1
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_listen() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1" >&2
    return 1
}

# A server of the program under a name of its own (its command socket is named
# after it): start it, wait for it, add printer p on the device, which writes
# each job's file in $tmp/NAME/out.
start_server() {  # name program driver port device [server options]
    local name=$1 program=$2 driver=$3 port=$4 device=$5
    shift 5
    mkdir -p "$tmp/$name/out" "$tmp/$name/home"
    ln -sf "$program" "$tmp/$name/$name-$$"
    HOME="$tmp/$name/home" "$tmp/$name/$name-$$" server -o listen-hostname=127.0.0.1 \
        -o server-port="$port" -o log-level=warn "$@" >"$tmp/$name/console" 2>&1 &
    pids+=($!)
    eval "${name}_pid=$!"
    wait_listen "$port"
    HOME="$tmp/$name/home" "$tmp/$name/$name-$$" add -d p -v "$device" -m "$driver" >/dev/null
}

# Writes to FILE ipptool's job of the benchmarks: Print-Job of the document
# (-f) in FORMAT, in the print-color-mode $colormode (-d), on the media given
# (-d media=..., when one is), then Get-Job-Attributes every 10 ms until the job
# is completed, for at most a minute.
write_job_test() {  # file format [with-media]
    {
        cat <<EOT
{
    OPERATION Print-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri \$uri
    ATTR name requesting-user-name bench
    ATTR mimeMediaType document-format $2
    GROUP job-attributes-tag
EOT
        [ -n "${3:-}" ] && echo '    ATTR keyword media $media'
        cat <<'EOT'
    ATTR keyword print-color-mode $colormode
    FILE $filename
    STATUS successful-ok
}
{
    OPERATION Get-Job-Attributes
    DELAY "0,0.01"
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR integer job-id $job-id
    STATUS successful-ok
    EXPECT job-state WITH-VALUE 9 REPEAT-NO-MATCH REPEAT-LIMIT 6000
}
EOT
    } >"$1"
}
