#!/usr/bin/env bash
# Builds the Debian package from this build folder and checks what it holds and declares.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" > "$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/*.deb)"
contents="$(dpkg-deb -c "$deb")"
fail=0
for path in ./usr/bin/orvel-hub ./usr/bin/orvel-hubd ./usr/lib/systemd/system/orvel-hub.service \
            ./usr/lib/sysusers.d/orvel-hub.conf ./usr/share/doc/orvel-hub/README.md; do
  if ! grep -q " $path\$" <<<"$contents"; then
    echo "missing from the package: $path"; fail=1
  fi
done
# Installed, not enabled: nothing in the package links the unit into a target.
if grep -q 'wants/' <<<"$contents"; then
  echo "the package enables the unit"; fail=1
fi
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt6core6 libqt6widgets6 libqt6serialport6 libcurl4 qt6-qpa-plugins; do
  if ! grep -q "$dep" <<<"$depends"; then
    echo "Depends lacks $dep: $depends"; fail=1
  fi
done
[ "$(dpkg-deb -f "$deb" Package)" = orvel-hub ] || { echo "wrong package name"; fail=1; }
# The user comes with the package; enabling stays the administrator's choice.
if ! dpkg-deb -I "$deb" postinst | grep -q 'systemd-sysusers orvel-hub.conf'; then
  echo "postinst does not create the service's user"; fail=1
fi
if dpkg-deb -I "$deb" postinst | grep -q 'systemctl enable'; then
  echo "postinst enables the unit"; fail=1
fi
echo "$(basename "$deb"): $(grep -c . <<<"$contents") entries"
exit $fail
