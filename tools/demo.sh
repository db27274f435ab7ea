#!/usr/bin/env bash
# Sets up a fresh machine, builds the native updater of the default game and runs it on a demo
# install: a game folder with older packs, registered in a settings file, and an updater folder
# with the program and the new packs beside it. In a terminal you answer the questions
# yourself; without one, --yes answers them so the run completes. The exit status is the
# updater's.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# A tree of its own, with the default game named: build-native may hold a game a publisher
# built, whose program would look for another game than the one laid out here.
cmake --preset native -B build-demo -DUPDATE_PATCH_GAME="$PWD/update_patch/resources/game.toml" \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo --target update_patch

demo="$PWD/build-demo/demo"
rm -rf "$demo"
mkdir -p "$demo/config/Quenlith" "$demo/game" "$demo/updater"

# Packs of tens of MiB, so that the copy takes long enough for its progress line to be seen.
declare -A new_size=([csv.pac]=16 [data.pac]=48 [patch.pac]=24)
declare -A old_size=([csv.pac]=12 [data.pac]=40 [patch.pac]=20)

# The updater folder: the program and the shipped packs.
cp build-demo/update_patch/update_patch "$demo/updater/"
for pack in csv.pac data.pac patch.pac; do
  head -c "${new_size[$pack]}M" /dev/urandom > "$demo/updater/$pack"
done

# The installed game: older packs, its executable and its uninstall list.
for pack in csv.pac data.pac patch.pac; do
  head -c "${old_size[$pack]}M" /dev/urandom > "$demo/game/$pack"
done
: > "$demo/game/larkvane.exe"
printf 'F larkvane.exe;\r\nF csv.pac;\r\n' > "$demo/game/Setup.dat"

# What the game's installer left in the per-user configuration folder.
printf '[INSTALL]\r\nIsInstall=1\r\nInstallFold=%s\r\n' "$demo/game" \
  > "$demo/config/Quenlith/larkvane.ini"

echo "Demo install in $demo"
echo "Running the updater..."
echo
status=0
if [ -t 0 ]; then
  XDG_CONFIG_HOME="$demo/config" "$demo/updater/update_patch" || status=$?
else
  XDG_CONFIG_HOME="$demo/config" "$demo/updater/update_patch" --yes || status=$?
fi
echo
echo "The updater ended with exit status $status (0: updated; update_patch --help lists them)."
echo "Game folder now:"
for pack in csv.pac data.pac patch.pac; do
  if cmp -s "$demo/game/$pack" "$demo/updater/$pack"; then state="the shipped pack"; else state="the old pack"; fi
  printf '  %-10s %3d MiB, %s\n' "$pack" $(($(stat -c %s "$demo/game/$pack") >> 20)) "$state"
done
echo "Setup.dat now:"
sed 's/\r$//; s/^/  /' "$demo/game/Setup.dat"
exit "$status"
