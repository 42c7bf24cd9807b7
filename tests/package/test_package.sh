#!/usr/bin/env bash
# Builds the Debian package from the build tree's install rules (CPack), unpacks it
# and checks it as an installed system would see it: the files in their Debian
# places, dependencies computed from the linked libraries, lintian without errors,
# the PPDs valid against the packaged filter, and the programs starting.
#   test_package.sh BUILD_DIR VERSION RECEIPT_PS PPD_NAME...
set -euo pipefail
build=$1 version=$2 receipt=$3
shift 3
ppds=("$@")

work=$(mktemp -d /tmp/kestrel-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Control data: our version, and libraries found by dpkg-shlibdeps, not listed by hand.
[ "$(dpkg-deb -f "$deb" Package)" = kestrel ] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version"-* ]] || fail "version $(dpkg-deb -f "$deb" Version), want $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for lib in libqt6core6 libqt6bluetooth6 libcups2 liblzo2-2 libpng16-16 libc6; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib (shlibdeps)"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/Kestrel usr/bin/norvik-render usr/libexec/kestrel/TarnlinkLaunch \
         usr/lib/cups/filter/rastertonorvik usr/lib/cups/filter/rastertonorvik-nolzo; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
for f in usr/share/applications/kestrel.desktop usr/share/icons/hicolor/scalable/apps/kestrel.svg \
         usr/lib/systemd/user/kestrel.service \
         usr/share/man/man1/Kestrel.1.gz usr/share/man/man1/norvik-render.1.gz usr/share/man/man8/rastertonorvik.8.gz \
         usr/share/doc/kestrel/copyright usr/share/doc/kestrel/changelog.Debian.gz; do
  [ -f "$root/$f" ] || fail "$f missing"
done
# Nothing of the build machine leaks into the package.
if find "$root" -path "$root/usr" -prune -o -mindepth 1 -print | grep -q .; then
  fail "files outside /usr: $(find "$root" -path "$root/usr" -prune -o -mindepth 1 -print)"
fi
# A sanitizer build is exempt: ASan and UBSan keep each source file's path for their
# reports, and GCC does not remap those. Such a package is for testing, never shipped.
if [ "${KESTREL_SANITIZED:-0}" != 1 ] && grep -rlaF "$build" "$root" >/dev/null; then
  fail "build paths inside the package: $(grep -rlaF "$build" "$root")"
fi

# Every PPD the build made is shipped and valid against the packaged filter.
for ppd in "${ppds[@]}"; do
  f=$root/usr/share/ppd/norvik/$ppd
  [ -f "$f" ] || fail "PPD $ppd missing"
  cupstestppd -W none -R "$root" "$f" || fail "cupstestppd: $ppd"
done

# Manual pages are well-formed roff.
for page in "$root"/usr/share/man/man*/*.gz; do
  [ -L "$page" ] && continue
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
desktop-file-validate "$root/usr/share/applications/kestrel.desktop" || fail "desktop entry"

# The programs start from the unpacked tree.
out=$("$root/usr/bin/Kestrel" --version) || fail "Kestrel --version exited $?"
grep -q "$version" <<<"$out" || fail "Kestrel --version said: $out"
out=$("$root/usr/bin/norvik-render" --version) || fail "norvik-render --version exited $?"
grep -q "$version" <<<"$out" || fail "norvik-render --version said: $out"
# The demo receipt through CUPS's filters, the packaged PPD and filter, decoded by the
# packaged renderer: one page with ink, then the default cut.
ppd=$root/usr/share/ppd/norvik/${ppds[0]}
cupsfilter -p "$ppd" -m application/vnd.cups-raster "$receipt" >"$work/job.ras" 2>"$work/cupsfilter.log" ||
  { tail -20 "$work/cupsfilter.log" >&2; fail "cupsfilter with the packaged PPD"; }
PPD=$ppd "$root/usr/lib/cups/filter/rastertonorvik" 1 me receipt 1 "" "$work/job.ras" \
  >"$work/job.bin" 2>"$work/filter.log" || { tail -20 "$work/filter.log" >&2; fail "packaged filter"; }
"$root/usr/bin/norvik-render" --out "$work/paper" "$work/job.bin" || fail "norvik-render on the filter's output"
grep -q '^page width=' "$work/paper/events.txt" && grep -q '^cut' "$work/paper/events.txt" &&
  [ -s "$work/paper/page-1.png" ] || fail "filter output decoded to: $(cat "$work/paper/events.txt")"

# Debian's own checker: no errors.
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then
  fail "lintian reports errors"
fi
echo "package ok"
