#!/usr/bin/env bash
# Builds NorvixOS and starts it in this terminal: the PC boot image under
# QEMU (the default), or the Linux process with --hosted. The disk is
# norvix.img in the current folder unless --disk says otherwise; a missing
# image is made blank (64 MB FAT32 unless --disk-size-mb says otherwise).
# Each step says what it does; its whole output is kept in build/logs/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"

# --hosted may stand anywhere on the line ("--disk x --hosted"); every other
# word goes to the Linux program as it is.
hosted=0
rest=()
for word in "$@"; do
  if [ "$word" = "--hosted" ]; then hosted=1; else rest+=("$word"); fi
done
if [ "$hosted" = 1 ]; then
  set -- "${rest[@]}"
  bash "$top/tools/deps.sh"
  build_norvix() {
    cmake -S "$top" -B "$top/build" -DNORVIX_TESTS=OFF && make -C "$top/build" -j"$(nproc)" norvix
  }
  step build "Building NorvixOS..." build_norvix
  exec "$top/build/norvix" "$@"
fi

usage() {
  cat <<'USAGE'
Usage: bash tools/run.sh [--disk FILE] [--disk-size-mb N] [--ram MB] [--tap NAME | --no-net]
       bash tools/run.sh --hosted [options of build/norvix, see --help; --hosted anywhere]

Boots NorvixOS on a PC emulated by QEMU, in this terminal (80x25 at least).
  --disk FILE        the disk image (default: norvix.img here; made blank when missing)
  --disk-size-mb N   the size of a new image in MB (default 64, at least 34)
  --ram MB           the PC's memory (default 256)
  --tap NAME         the network card on the TAP device NAME (made by you, up)
                     instead of QEMU's own user-mode network
  --no-net           no network card
  --hosted           run NorvixOS as a Linux process instead

QEMU runs the PC on the host's processor through KVM where /dev/kvm can run
it, and emulates it otherwise; the first line after the build says which.

The network card is an AMD PCnet. By default it is on QEMU's user-mode
network: DHCP gives it 10.0.2.15, gateway 10.0.2.2, DNS at 10.0.2.3, no root
needed.
USAGE
}

disk=norvix.img
size=64
ram=256
net=user
tap=
while [ $# -gt 0 ]; do
  case "$1" in
    --disk) disk=${2:?--disk needs a file}; shift 2 ;;
    --disk-size-mb) size=${2:?--disk-size-mb needs a number}; shift 2 ;;
    --ram) ram=${2:?--ram needs a number}; shift 2 ;;
    --tap) net=tap; tap=${2:?--tap needs a TAP device name}; shift 2 ;;
    --no-net) net=none; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1 (options of the Linux process need --hosted)" >&2; usage >&2; exit 1 ;;
  esac
done
if ! [[ "$ram" =~ ^[0-9]+$ ]] || [ "$ram" -lt 16 ] || [ "$ram" -gt 3072 ]; then
  echo "run.sh: --ram takes 16 to 3072 MB" >&2
  exit 1
fi

bash "$top/tools/deps.sh" pc
build_pc() {
  cmake -S "$top" -B "$top/build-pc" -DCMAKE_TOOLCHAIN_FILE="$top/platform/pc/toolchain.cmake" &&
    make -C "$top/build-pc" -j"$(nproc)"
}
step build-pc "Building the NorvixOS boot image..." build_pc
if [ ! -e "$disk" ]; then
  step disk "Making a blank ${size} MB disk $disk..." bash "$top/tools/mkdisk.sh" "$disk" "$size"
fi
# The network card: a PCnet on QEMU's user-mode network (DHCP and a DNS
# forwarder, no root), on a TAP device, or none.
case "$net" in
  user) nic=(-nic user,model=pcnet) ;;
  tap)
    if [ ! -e "/sys/class/net/$tap" ]; then
      echo "run.sh: there is no network device $tap (make it with: ip tuntap add dev $tap mode tap user \$USER; ip link set $tap up)" >&2
      exit 1
    fi
    nic=(-nic "tap,ifname=$tap,script=no,downscript=no,model=pcnet") ;;
  none) nic=(-nic none) ;;
esac
# The processor: the host's own through KVM where /dev/kvm is there and KVM
# can run the PC, else QEMU's emulation (TCG). The check boots a tiny guest
# (tools/kvm_probe.S) that turns paging on, as the kernel does, and ends QEMU
# with status 33: some hosts (nested virtualisation) open /dev/kvm but fail
# there. The tests always run on TCG, for repeatable timing.
kvm_usable() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  gcc -m32 -nostdlib -static -no-pie -Wl,-Ttext=0x100000 -Wl,--build-id=none -I "$top" \
    -o "$top/build-pc/kvm_probe.elf" "$top/tools/kvm_probe.S" >/dev/null 2>&1 || return 1
  local status=0
  timeout 20 qemu-system-i386 -accel kvm -cpu host -M pc -m 16 -nodefaults -display none -no-reboot \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -kernel "$top/build-pc/kvm_probe.elf" >/dev/null 2>&1 ||
    status=$?
  [ "$status" -eq 33 ]
}
if kvm_usable; then
  accel=(-accel kvm -cpu host)
  echo "Starting the PC under QEMU with KVM (the host's processor)..."
elif [ -e /dev/kvm ]; then
  accel=(-accel tcg)
  echo "Starting the PC under QEMU without KVM (/dev/kvm is there but cannot run the PC): emulated, slower..."
else
  accel=(-accel tcg)
  echo "Starting the PC under QEMU without KVM (no /dev/kvm here): emulated, slower..."
fi
# The CD image boots through GRUB, as on any PC; the disk is the IDE master.
# QEMU locks the image: a second machine on it is refused.
exec qemu-system-i386 "${accel[@]}" -m "$ram" -display curses \
  -drive "file=$top/build-pc/norvix.iso,media=cdrom,if=ide,index=2,readonly=on" -boot d \
  -drive "file=$disk,format=raw,if=ide,index=0" \
  "${nic[@]}" \
  -rtc base=localtime
