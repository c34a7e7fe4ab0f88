#!/bin/sh
# Runs Debian's tools for the stand-ins under Wine. A Linux program started
# from a Windows one runs detached (no exit code, no output reaches the
# caller), so the answer goes through files: every command writes
# JOB_DIR/out (standard output and error), JOB_DIR/code (exit code) and,
# last, JOB_DIR/done, which the caller waits for (XorrisoBridge.h).
#   xorriso-bridge.sh JOB_DIR XORRISO_ARGS...
# runs xorriso.
#   xorriso-bridge.sh JOB_DIR --remove-drive PREFIX/dosdevices/x:
# removes what an image mount extracted there (the files of an image are
# read-only, which Windows file functions under Wine cannot undo); it
# refuses any other path.
#   xorriso-bridge.sh JOB_DIR --boot OPTIONS...
# boots a PC in qemu-system-x86_64 for the emulator stand-in (myqemu):
#   --firmware bios|efi64|efi32  SeaBIOS, or OVMF for 64-bit or 32-bit UEFI
#   --memory MB  --order c  --serial FILE (the console)  --limit SECONDS
#   --disk IMAGE [--part START LENGTH FS LABEL SERIAL FOLDER]...
#       a copy of the disk image (sparse) in JOB_DIR, each FAT partition
#       formatted anew in the copy with the files of FOLDER in it (the world's
#       images hold tables and boot sectors, its content folders the files);
#       the image itself is never written
#   --cdrom ISO
# The machine runs while JOB_DIR/alive (touched by the stand-in) is younger
# than five seconds, JOB_DIR/stop does not exist and the limit has not passed.
job="$1"
shift
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

# write_part START LENGTH FS LABEL SERIAL FOLDER: into $job/disk.img
write_part() {
  case "$3" in
    FAT32) fat=-F ;;
    FAT|FAT16|FAT12) fat= ;;
    *) echo "partition at $1: $3 is left as the image has it"; return 0 ;;
  esac
  rm -f "$job/part.img"
  truncate -s "$2" "$job/part.img" || return 1
  set -- "$1" "$2" "$3" "$4" "$5" "$6" "$fat"
  label_opt=""
  [ -n "$4" ] && label_opt="-v"
  # A partition too small for FAT32 clusters gets FAT16, as Windows would.
  if ! mformat -i "$job/part.img" $7 ${label_opt:+"$label_opt"} ${label_opt:+"$4"} -N "$5" -H $(($1 / 512)) :: ; then
    mformat -i "$job/part.img" ${label_opt:+"$label_opt"} ${label_opt:+"$4"} -N "$5" -H $(($1 / 512)) :: || return 1
  fi
  if [ -n "$(ls "$6" 2>/dev/null)" ]; then
    (cd "$6" && mcopy -s -Q -i "$job/part.img" -- * ::/) || return 1
  fi
  dd if="$job/part.img" of="$job/disk.img" bs=512 seek=$(($1 / 512)) conv=notrunc,sparse status=none || return 1
  rm -f "$job/part.img"
  echo "partition at $1: $3 with the files of $6"
}

boot() {
  firmware=bios; memory=512; order=c; serial=/dev/null; limit=300; drive=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --firmware) firmware="$2"; shift 2 ;;
      --memory) memory="$2"; shift 2 ;;
      --order) order="$2"; shift 2 ;;
      --serial) serial="$2"; shift 2 ;;
      --limit) limit="$2"; shift 2 ;;
      --disk)
        cp --sparse=always "$2" "$job/disk.img" || return 3
        drive="file=disk.img,format=raw,snapshot=on"; shift 2 ;;
      --part)
        [ -f "$job/disk.img" ] || { echo "--part before --disk"; return 2; }
        write_part "$2" "$3" "$4" "$5" "$6" "$7" || { echo "could not write the partition at $2"; return 4; }
        shift 7 ;;
      --cdrom)
        ln -sf "$2" "$job/boot.iso" || return 3
        drive="file=boot.iso,format=raw,media=cdrom,readonly=on"; shift 2 ;;
      *) echo "unknown boot option $1"; return 2 ;;
    esac
  done
  [ -n "$drive" ] || { echo "nothing to boot"; return 2; }
  case "$firmware" in
    bios) bios="" ;;
    efi64) bios=/usr/share/ovmf/OVMF.fd ;;
    efi32) bios=/usr/share/OVMF/OVMF32_CODE_4M.fd ;;
    *) echo "unknown firmware $firmware"; return 2 ;;
  esac
  if [ -n "$bios" ] && [ ! -f "$bios" ]; then echo "no firmware file $bios on this host"; return 5; fi
  cd "$job" || return 3
  : >"$serial"
  timeout "$limit" qemu-system-x86_64 -m "$memory" ${bios:+-bios} ${bios:+"$bios"} -drive "$drive" \
    -boot "$order" -display none -serial "file:$serial" -monitor none -no-reboot &
  qemu=$!
  echo "$qemu" >"$job/qemu.pid"
  while kill -0 "$qemu" 2>/dev/null; do
    if [ -e "$job/stop" ]; then
      echo "stopped: the window was closed"; kill "$qemu"; break
    fi
    if [ -e "$job/alive" ] && [ $(($(date +%s) - $(stat -c %Y "$job/alive"))) -gt 5 ]; then
      echo "stopped: the emulator stand-in is gone"; kill "$qemu"; break
    fi
    sleep 1
  done
  wait "$qemu"
  status=$?
  rm -f "$job/disk.img" "$job/boot.iso"
  echo "qemu ended: $status"
  return $status
}

if [ "$1" = "--remove-drive" ]; then
  case "$2" in
    */dosdevices/[a-z]:)
      chmod -R u+w "$2" >"$job/out" 2>&1 && rm -rf "$2" >>"$job/out" 2>&1
      echo $? >"$job/code" ;;
    *)
      echo "refused: $2" >"$job/out"
      echo 2 >"$job/code" ;;
  esac
elif [ "$1" = "--boot" ]; then
  shift
  boot "$@" >"$job/out" 2>&1
  echo $? >"$job/code"
else
  xorriso "$@" >"$job/out" 2>&1
  echo $? >"$job/code"
fi
: >"$job/done"
