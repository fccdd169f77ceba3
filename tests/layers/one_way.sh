#!/bin/sh
# The door above the seam reaches the driver through the operations seam/driver.h names
# and nothing else: no folder of it calls driver() or touches the installed pointer.
#
#   tests/layers/one_way.sh SOURCE_DIR
src=$1/src
found=$(grep -rnE 'driver\(\)|driver_detail' "$src/session" "$src/serial" "$src/relay" "$src/bbsfiles" \
    "$src/console" "$src/transfer")
if [ -n "$found" ]; then
    echo "the driver reached past the operations of seam/driver.h:"
    echo "$found"
    exit 1
fi
