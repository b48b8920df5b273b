# A private cupsd on 127.0.0.1, sourced by tests/package/check-installed.sh and
# bench/pdf_path.sh: its configuration, state, spool and logs in a folder of
# its own, the system's data, the filters and back ends of the ServerBin it is
# given, and a policy that lets the local clients do anything. It runs its
# filters as lp, so it needs root. The caller has free_port.

# Starts cupsd in DIR (DIR/log/cupsd.out has its output), with SERVERBIN, at
# LOGLEVEL; any further arguments are more lines of cups-files.conf. Sets
# cupsd_port and cupsd_pid.
start_private_cupsd() {  # dir serverbin loglevel [cups-files.conf line...]
    local dir=$1 serverbin=$2 loglevel=$3
    shift 3
    cupsd_port=$(free_port)
    mkdir -p "$dir"/{etc,log,spool/tmp,state,cache}
    {
        cat <<FILES
ServerRoot $dir/etc
ServerBin $serverbin
DataDir /usr/share/cups
StateDir $dir/state
CacheDir $dir/cache
RequestRoot $dir/spool
TempDir $dir/spool/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
User lp
Group lp
SystemGroup root
FILES
        printf '%s\n' "$@"
    } >"$dir/etc/cups-files.conf"
    cat >"$dir/etc/cupsd.conf" <<CONF
Listen 127.0.0.1:$cupsd_port
LogLevel $loglevel
MaxLogSize 0
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
}

# Waits until the cupsd started in DIR answers, for at most 10 s; else says
# why on standard error and returns 1.
wait_private_cupsd() {  # dir
    for _ in $(seq 100); do
        lpstat -h "127.0.0.1:$cupsd_port" -r >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "the private cupsd did not start: $(cat "$1/log/cupsd.out" "$1/log/error_log" 2>/dev/null)" >&2
    return 1
}
