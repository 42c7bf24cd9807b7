#!/usr/bin/env bash
# The whole print path on a machine without a printer or a radio:
#   a PDF receipt -> lp -> a private CUPS (its own config, spool and port) -> our
#   rastertonorvik filter -> CUPS's socket backend -> Kestrel --headless on the print
#   port -> Bluetooth LE (a virtual printer) -> paper (PNG + event list).
# Usage: scripts/demo.sh [FILE.pdf]   (default: a receipt made from tests/data/receipt.ps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
cmake -S . -B build -G Ninja -DKESTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target Kestrel rastertonorvik norvik_ppds norvik-render

work=$(mktemp -d /tmp/kestrel-demo-XXXXXX)
chmod 755 "$work"
out="$root/demo-output"
rm -rf "$out"
mkdir -p "$out" "$work/home"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

address=DC:0D:30:11:22:33
printer="name=Bar80,address=$address,service=ff00,mtu=180,credits=8,interval=15,per-interval=6"
echo "== Kestrel --headless with a virtual printer ($printer)"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" build/app/kestrel/Kestrel --headless \
  --bluetooth virtual --virtual-printer "$printer" --virtual-output "$out" \
  --connect "$address" --port 0 > "$work/kestrel.out" 2>"$work/kestrel.err" &
pids+=($!)
for _ in $(seq 1 100); do grep -q "status: connected" "$work/kestrel.out" && break; sleep 0.1; done
sed 's/^/   kestrel: /' "$work/kestrel.out"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/kestrel.out")
grep -q "status: connected" "$work/kestrel.out" || { echo "Kestrel did not connect the virtual printer"; cat "$work/kestrel.err"; exit 1; }

echo "== a private cupsd"
mkdir -p "$work"/{conf,spool,cache,state,log,serverbin/filter,serverbin/backend}
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
for entry in "$serverbin"/*; do
  case "$(basename "$entry")" in filter|backend) ;; *) ln -s "$entry" "$work/serverbin/";; esac
done
ln -s "$serverbin"/filter/* "$work/serverbin/filter/"
ln -s "$serverbin"/backend/* "$work/serverbin/backend/"
ln -sf "$root/build/filter/rastertonorvik" "$work/serverbin/filter/rastertonorvik"
chmod 755 "$work/serverbin" "$work/serverbin/filter" "$work/serverbin/backend"
cups_port=$((20000 + RANDOM % 20000))
cat > "$work/conf/cupsd.conf" <<CONF
LogLevel info
Listen 127.0.0.1:$cups_port
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$work/conf/cups-files.conf" <<CONF
ServerRoot $work/conf
RequestRoot $work/spool
CacheDir $work/cache
StateDir $work/state
ServerBin $work/serverbin
DataDir /usr/share/cups
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
Sandboxing Relaxed
CONF
/usr/sbin/cupsd -f -c "$work/conf/cupsd.conf" -s "$work/conf/cups-files.conf" &
pids+=($!)
server="127.0.0.1:$cups_port"
for _ in $(seq 1 100); do lpstat -h "$server" -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
echo "   cupsd on $server"

/usr/sbin/lpadmin -h "$server" -p Kestrel -E -v "socket://127.0.0.1:$port" -P build/ppd/tern80.ppd -o page-left-default=9 2>/dev/null
echo "   queue Kestrel -> socket://127.0.0.1:$port (PPD: Norvik Tern80)"

document=${1:-}
if [ -z "$document" ]; then
  document="$work/receipt.pdf"
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o "$document" tests/data/receipt.ps
fi
echo "== lp $document"
lp -h "$server" -d Kestrel -o CutMode=2 "$document"
for _ in $(seq 1 600); do grep -q "^job: " "$work/kestrel.out" && break; sleep 0.1; done
for _ in $(seq 1 100); do [ -z "$(lpstat -h "$server" -o 2>/dev/null)" ] && break; sleep 0.1; done
sed 's/^/   kestrel: /' "$work/kestrel.out" | grep -E "job:" || { echo "no job reached Kestrel"; tail -20 "$work/log/error_log"; exit 1; }

# Kestrel has the whole job; the printer drains it at the pace of its link.
bytes=$(sed -n 's/^job: \([0-9]*\) bytes$/\1/p' "$work/kestrel.out" | tail -1)
for _ in $(seq 1 600); do
  [ "$(stat -c %s "$out/Bar80/received.bin" 2>/dev/null || echo 0)" = "$bytes" ] && grep -q "^cut\|^feed" "$out/Bar80/events.txt" 2>/dev/null && break
  sleep 0.1
done

echo "== what the printer printed"
sed 's/^/   /' "$out/Bar80/events.txt"
ls "$out"/Bar80/page-*.png | sed 's/^/   page: /'
echo "   bytes received: $(stat -c %s "$out/Bar80/received.bin") ($out/Bar80/received.bin)"
