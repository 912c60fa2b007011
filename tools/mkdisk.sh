#!/usr/bin/env bash
# Makes a blank NorvixOS disk image, as the hosted machine makes a missing
# one: an MBR whose one partition (type 0x0C, FAT32) runs from 1 MiB to the
# end. Usage: mkdisk.sh IMAGE [SIZE_MB] (64 by default).
set -euo pipefail
image=$1
mb=${2:-64}
if ! [[ "$mb" =~ ^[0-9]+$ ]] || [ "$mb" -lt 34 ]; then
    echo "mkdisk: a FAT32 disk needs at least 34 MB (asked for: $mb)" >&2
    exit 1
fi
folder=$(dirname -- "$image")
if [ ! -d "$folder" ]; then
    echo "mkdisk: the folder $folder does not exist" >&2
    exit 1
fi
# Made under another name and renamed when whole: never a half-made image.
part="$image.new.$$"
trap 'rm -f -- "$part"' EXIT
truncate -s "${mb}M" -- "$part"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q -- "$part"
mkfs.fat -F 32 -s 1 -n NORVIX -h 2048 --offset 2048 -- "$part" >/dev/null
mv -- "$part" "$image"
trap - EXIT
