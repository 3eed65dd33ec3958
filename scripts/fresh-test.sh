#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) as a new machine would: on a fresh clone of the committed
# work (HEAD, or the revision given) in a new folder, with a new HOME, WINEPREFIX and XDG folders
# (so no user cache, fontconfig's included, no Wine prefix, no settings), a clean environment, and,
# as root, in namespaces of its own: its own /tmp, process list and loopback network, so that no X
# display, database server or socket left running on this machine can be seen or reused.
# Prints the folder it used; exits with the test command's code.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-HEAD}
# Outside the namespaces, which have no network: install what a new machine lacks.
"$source/scripts/install-deps.sh"

root=$(mktemp -d /var/tmp/velkora-fresh.XXXXXX)
echo "Fresh run in $root"
git clone -q --no-hardlinks "$source" "$root/velkora"
git -C "$root/velkora" checkout -q --detach "$revision"
# Dependencies no package provides sit beside the sources, as on every machine.
ln -s "$(cd "$source/.." && pwd)/shared" "$root/shared"
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb
             HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache"
             XDG_DATA_HOME="$root/home/.local/share" XDG_STATE_HOME="$root/home/.local/state"
             XDG_RUNTIME_DIR="$root/run" WINEPREFIX="$root/home/.wine")
run='cd "$0/velkora" && exec scripts/test.sh'
status=0
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
    env -i "${environment[@]}" unshare --fork --pid --mount-proc --mount --net \
        sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up && '"$run" "$root" || status=$?
else
    echo "Not root (or no unshare/ip): the run shares this machine's /tmp, processes and network."
    env -i "${environment[@]}" sh -c "$run" "$root" || status=$?
fi
echo "Fresh run in $root: exit code $status"
exit $status
