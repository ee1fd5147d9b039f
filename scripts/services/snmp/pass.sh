#!/bin/sh
# The "pass" program of the test agents: answers a GET of an object from the file named after
# the object's OID (without the leading dot) in the folder given as first argument. Such a file
# holds two lines: the type (integer, counter, gauge, string, octet as hex pairs) and the value.
# A missing file is an object the agent does not have; GETNEXT and SET are not served.
dir=$1
[ "$2" = "-g" ] || exit 0
oid=${3#.}
case "$oid" in
  *[!0-9.]*|'') exit 0 ;;
esac
[ -f "$dir/$oid" ] || exit 0
echo ".$oid"
cat "$dir/$oid"
