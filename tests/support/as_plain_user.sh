#!/bin/sh
# Runs a test program as a plain user. CI runs as root, and permission bits
# do not stop root: a test of a read-only folder or an unreadable file would
# only ever skip there. In a user namespace of its own the program keeps the
# files' owner (outside it is still root, so the build folder, the home
# folder and the scratch folders stay its own) but loses root's power to
# override permissions, exactly as a desktop user has none. A caller that is
# not root, or a machine that allows no user namespace, runs the program as
# it is. Either way it runs under rerun_if_killed.sh, as every test program
# does.
here=$(dirname "$0")
if [ "$(id -u)" = 0 ] && unshare --user --map-user=1000 --map-group=1000 true 2>/dev/null; then
    exec "$here/rerun_if_killed.sh" unshare --user --map-user=1000 --map-group=1000 "$@"
fi
exec "$here/rerun_if_killed.sh" "$@"
