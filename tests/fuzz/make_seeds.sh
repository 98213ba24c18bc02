#!/usr/bin/env bash
# Writes the fuzz targets' seed inputs, one directory per target, with the
# project's own writers and independent producers:
#
#   make_seeds.sh OUTPUT MKYFS KMESSAGE_SEEDS SOURCE_DIR CC LD MKKPAR
#
# CC and LD compile and link the ELF seeds (the loader tests' images and the
# test kernel's modules) as their own builds do; MKKPAR writes the packages.
# OUTPUT/<target>/ is made anew. Images stay small (small partitions), so
# that mutations reach the structures rather than file contents.
set -euo pipefail

out=$1
mkyfs=$2
kmessage_seeds=$3
src=$4
cc=$5
ld=$6
mkkpar=$7

for tool in sgdisk sfdisk python3 truncate mkfs.fat mcopy mmd mdel tar gzip; do
	if ! command -v "$tool" >/dev/null; then
		echo "make_seeds: $tool is missing; run tools/setup/install-deps" >&2
		exit 1
	fi
done

rm -rf "$out"
mkdir -p "$out"/{disk,yfs,gpt,pcmap,kmessage,driver_settings,zlib,fat,tar,elf,package,secure_boot}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the system's own partition type on GPT
yfs_type=59465331-3BA3-10F1-802A-4B6176726F21

# --- YFS volumes -----------------------------------------------------------
cat >"$work/tree.desc" <<'DESC'
name Seed
dir system/settings
text system/settings/kernel kernel_args 1\nsafemode off\n
text home/config/settings/kernel/drivers/kernel video {\n\tmode 800 600 32\n}\n
file system/kernel 3000 7
file home/big 20000 3
link home/up ..
link home/kernel /boot/system/kernel
link home/dangling nowhere/at/all
DESC
cat >"$work/wide.desc" <<'DESC'
many dir 40 entry- 10
many dir/sub 12 n 1
DESC
cat >"$work/streams.desc" <<'DESC'
file f 9000 1
file g 3000 2
index idx
key idx a f
key idx a g
key idx b f
DESC

"$mkyfs" --force --quiet --block-size 1024 --size 64K "$out/yfs/demo.img" \
	"$src/tests/fuzz/volume.desc" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --size 96K "$out/yfs/tree.img" "$work/tree.desc" \
	>/dev/null
"$mkyfs" --force --quiet --block-size 1024 --node-size 256 --size 128K "$out/yfs/wide.img" \
	"$work/wide.desc" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --fragment 1 --indirect-blocks 1 \
	--double-indirect-blocks 2 --size 128K "$out/yfs/streams.img" \
	"$work/streams.desc" >/dev/null
"$mkyfs" --force --quiet --block-size 2048 --node-size 512 --size 96K "$out/yfs/blocks2k.img" \
	"$work/tree.desc" >/dev/null
# mostly metadata, so that mutations land in it: small tree nodes, tiny
# files, and a stream of single-block runs
cat >"$work/compact.desc" <<'DESC'
many d 24 e 4
many d/s 6 n 2
text t hello
link l d/e00001
link up ..
dir empty
DESC
printf 'file f 12000 1\ntext small abc\n' >"$work/runs.desc"
# links too long for the inode, stored as data
long=$(printf 'x%.0s' $(seq 1 300))
printf 'link long /boot/%s\nlink mid a/b/c/d/../e/%s\ntext t hi\n' "$long" \
	"$long" >"$work/links.desc"
"$mkyfs" --force --quiet --block-size 1024 --size 64K "$out/yfs/long-links.img" \
	"$work/links.desc" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --node-size 256 --size 96K \
	"$out/yfs/compact-tree.img" "$work/compact.desc" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --fragment 1 --indirect-blocks 1 \
	--double-indirect-blocks 2 --size 64K "$out/yfs/compact-runs.img" \
	"$work/runs.desc" >/dev/null

# --- GUID partition tables (sgdisk) ----------------------------------------
# sizes in 512-byte sectors; -a 1 packs partitions right after the table
gpt() {
	local image=$1 sectors=$2
	shift 2
	truncate -s $((sectors * 512)) "$image"
	sgdisk -a 1 -o "$@" "$image" >/dev/null
}
gpt "$out/gpt/four.img" 128 \
	-n 1:34:49 -t 1:EF00 -c '1:EFI system' \
	-n 2:50:69 -t 2:$yfs_type -c '2:Données €𝄞' \
	-n 3:70:79 -t 3:8300 -c 3:abcdefghijklmnopqrstuvwxyz0123456789 \
	-n 4:80:90 -t 4:12345678-1234-1234-1234-123456789ABC
gpt "$out/gpt/one.img" 96 -n 1:34:62 -t 1:$yfs_type -c 1:Kavro
gpt "$out/gpt/empty.img" 80
# fewer entries than usual: a table of 32 entries
truncate -s $((100 * 512)) "$out/gpt/short-table.img"
sgdisk -a 1 -o -S 32 -n 1:34:40 -n 2:41:60 "$out/gpt/short-table.img" \
	>/dev/null

# a disk of 4 KiB sectors (sgdisk writes 512-byte ones only); the loader
# reads its table in 512-byte blocks, as on every device
python3 - "$out/disk/gpt-4k-sectors.img" "$yfs_type" <<'PY'
import sys, struct, uuid, zlib
path, yfs_type = sys.argv[1], sys.argv[2]
block, blocks, count, size = 4096, 32, 128, 128
def entry(type_guid, first, last, name):
	return (uuid.UUID(type_guid).bytes_le + uuid.UUID(int=first).bytes_le
		+ struct.pack("<QQQ", first, last, 0)
		+ name.encode("utf-16-le").ljust(72, b"\0"))
entries = (entry(yfs_type, 6, 15, "Kavro")
	+ entry("0FC63DAF-8483-4772-8E79-3D69D8477DE4", 16, 26, "data"))
entries = entries.ljust(count * size, b"\0")
def header(current, other, entries_block):
	fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0,
		current, other, 6, 26, uuid.UUID(int=42).bytes_le, entries_block, count,
		size, zlib.crc32(entries))
	crc = zlib.crc32(fields)
	return (fields[:16] + struct.pack("<I", crc) + fields[20:]).ljust(block,
		b"\0")
mbr = bytearray(block)
mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF,
	1, blocks - 1)
mbr[510:512] = b"\x55\xaa"
disk = bytearray(blocks * block)
disk[0:block] = mbr
disk[block:2 * block] = header(1, blocks - 1, 2)
disk[2 * block:2 * block + len(entries)] = entries
disk[27 * block:27 * block + len(entries)] = entries
disk[31 * block:32 * block] = header(blocks - 1, 1, 27)
open(path, "wb").write(disk)
PY

# --- PC partition maps (sfdisk) --------------------------------------------
pcmap() {
	local image=$1 sectors=$2 script=$3
	truncate -s $((sectors * 512)) "$image"
	printf '%b' "$script" | sfdisk --quiet "$image" >/dev/null
}
pcmap "$out/pcmap/primary.img" 128 \
	'label: dos\nstart=1, size=40, type=c, bootable\nstart=41, size=40, type=83\nstart=81, size=20, type=eb\n'
pcmap "$out/pcmap/logical.img" 128 \
	'label: dos\nstart=1, size=20, type=83\nstart=21, size=100, type=5\nstart=23, size=30, type=83\nstart=55, size=20, type=eb\nstart=77, size=40, type=82\n'
pcmap "$out/pcmap/extended-lba.img" 96 \
	'label: dos\nstart=2, size=90, type=f\nstart=4, size=20, type=83\nstart=26, size=20, type=c\n'
# the PC map's view of a GPT disk: the protective map
cp "$out/gpt/one.img" "$out/pcmap/protective.img"

# --- whole disks -----------------------------------------------------------
# GPT with a YFS volume of the system's type, and an ESP beside it
truncate -s $((300 * 512)) "$out/disk/gpt-yfs.img"
sgdisk -a 1 -o -n 1:34:49 -t 1:EF00 -c '1:EFI system' \
	-n 2:50:257 -t 2:$yfs_type -c 2:Kavro "$out/disk/gpt-yfs.img" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --size 104K --offset $((50 * 512)) \
	"$out/disk/gpt-yfs.img" "$work/tree.desc" >/dev/null
# a PC map with the volume in a logical partition
truncate -s $((260 * 512)) "$out/disk/mbr-yfs.img"
printf 'label: dos\nstart=1, size=16, type=c\nstart=17, size=240, type=5\nstart=19, size=200, type=eb\n' \
	| sfdisk --quiet "$out/disk/mbr-yfs.img" >/dev/null
"$mkyfs" --force --quiet --block-size 1024 --size 100K --offset $((19 * 512)) \
	"$out/disk/mbr-yfs.img" "$src/tests/fuzz/volume.desc" >/dev/null
# a bare volume as the whole disk
cp "$out/yfs/demo.img" "$out/disk/bare-yfs.img"
cp "$out/gpt/four.img" "$out/disk/gpt-four.img"

# --- settings texts --------------------------------------------------------
printf 'kernel_args 1\nsafemode off\n' >"$out/driver_settings/simple"
printf 'video {\n\tmode 1024 768 32\n\tenabled\n}\nsafemode on\n# comment\n' \
	>"$out/driver_settings/nested"
printf "a b\\\\ c \"\" \"{\" \"}\" \"#x\" \"'\" \"semi;colon\" \"e=q\"\nu 'it''s'\n" \
	>"$out/driver_settings/quoted"
printf 'a 1 2; b 3\nx {\ny {\nz {\nw 1 "two words"\n}\n}\nv\n}\nk=v\n' \
	>"$out/driver_settings/semicolons"

# --- compressed data (python3's zlib; two leading bytes pick the sizes) ----
python3 - "$out/zlib" <<'PY'
import sys, zlib, gzip, os
out = sys.argv[1]
text = b"".join(b"boot loader kernel volume package %d\n" % i
	for i in range(300))
def put(name, selector, data):
	with open(os.path.join(out, name), "wb") as f:
		f.write(selector + data)
put("zlib-default", b"\x00\x00", zlib.compress(text))
put("zlib-small-pieces", b"\x06\x01", zlib.compress(text, 1))
put("zlib-raw-bytes", b"\x02\x08", zlib.compress(os.urandom(0) + bytes(range(256)) * 4, 9))
put("gzip", b"\x03\x02", gzip.compress(text, mtime=0))
put("zlib-empty", b"\x01\x03", zlib.compress(b""))
put("zlib-dictionaryless-stored", b"\x04\x04", zlib.compress(text[:500], 0))
PY

# --- flat messages (the loader's own KMessage) -----------------------------
"$kmessage_seeds" "$out/kmessage"

# --- FAT32 volumes (mkfs.fat, mtools) --------------------------------------
# mtools takes a FAT for FAT32 only from 65525 clusters on, so the volumes
# are made at that size and filled, then cut down to the clusters in use
# and a few free ones (fat_compact): the loader reads FAT32 of any cluster
# count, and small inputs keep mutations in the boot sector, the FATs and
# the directories.
mtools() {
	env MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8 "$@"
}
fat32() {
	local image=$1 size=$2
	shift 2
	rm -f "$image"
	truncate -s "$size" "$image"
	mkfs.fat -F 32 --invariant "$@" "$image" >/dev/null 2>&1
}
fat_compact() {
	python3 - "$1" "$2" "${3:-8}" <<'PY'
import sys, struct
source, target, spare = sys.argv[1], sys.argv[2], int(sys.argv[3])
disk = open(source, "rb")
def read(offset, size):
	disk.seek(offset)
	return bytearray(disk.read(size))
boot = read(0, 512)
bps, spc, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
spf, = struct.unpack_from("<I", boot, 36)
fsinfo, backup = struct.unpack_from("<HH", boot, 48)
fat = read(reserved * bps, spf * bps)
entries = [value & 0x0FFFFFFF for value in
	struct.unpack_from("<%dI" % (len(fat) // 4), fat)]
used = max(i for i in range(2, len(entries)) if entries[i] != 0)
clusters = used - 1 + spare
new_spf = -(-(clusters + 2) * 4 // bps)
out = read(0, reserved * bps)
small = bytearray(new_spf * bps)
small[:(clusters + 2) * 4] = fat[:(clusters + 2) * 4]
out += small * fats
out += read((reserved + fats * spf) * bps, clusters * bps * spc)
total = reserved + fats * new_spf + clusters * spc
free = sum(1 for i in range(2, clusters + 2) if entries[i] == 0)
for copy in ([0, backup] if backup != 0 else [0]):
	struct.pack_into("<II", out, copy * bps + 32, total, new_spf)
struct.pack_into("<I", out, fsinfo * bps + 488, free)
open(target, "wb").write(out)
PY
}
printf 'kernel_args 1\n' >"$work/SETTINGS"
head -c 5000 /dev/zero | tr '\0' 'k' >"$work/kernel"
printf 'short\n' >"$work/a.txt"
fat_tree() {
	local image=$1
	mtools mmd -i "$image" ::/EFI ::/EFI/BOOT ::/system ::/system/settings
	mtools mcopy -i "$image" "$work/kernel" ::/EFI/BOOT/BOOTX64.EFI
	mtools mcopy -i "$image" "$work/SETTINGS" ::/system/settings/kernel
	mtools mcopy -i "$image" "$work/a.txt" ::/README.TXT
	mtools mcopy -i "$image" "$work/a.txt" "::/A long name, Ünïcode €.txt"
}
fat32 "$work/plain.img" 40M -s 1 -f 2 -n KAVRO
fat_tree "$work/plain.img"
fat_compact "$work/plain.img" "$out/fat/plain.img"
fat32 "$work/clusters2k.img" 140M -s 4 -f 1
fat_tree "$work/clusters2k.img"
fat_compact "$work/clusters2k.img" "$out/fat/clusters2k.img"
fat32 "$work/sectors2k.img" 140M -S 2048 -s 1
fat_tree "$work/sectors2k.img"
fat_compact "$work/sectors2k.img" "$out/fat/sectors2k.img"
# a chain in pieces: every other file removed, then a larger one written
fat32 "$work/fragmented.img" 40M -s 1 -f 1
for i in 1 2 3 4 5 6; do
	head -c 700 /dev/zero | tr '\0' "$i" >"$work/p$i"
	mtools mcopy -i "$work/fragmented.img" "$work/p$i" "::/P$i.BIN"
done
mtools mdel -i "$work/fragmented.img" ::/P2.BIN ::/P4.BIN ::/P6.BIN
head -c 3000 /dev/zero | tr '\0' 'z' >"$work/z"
mtools mcopy -i "$work/fragmented.img" "$work/z" ::/Z.BIN
fat_compact "$work/fragmented.img" "$out/fat/fragmented.img"
# a directory over several clusters
fat32 "$work/wide.img" 40M -s 1 -f 1
mtools mmd -i "$work/wide.img" ::/wide
for i in $(seq 1 24); do
	mtools mcopy -i "$work/wide.img" "$work/a.txt" "::/wide/entry number $i"
done
fat_compact "$work/wide.img" "$out/fat/wide.img"
# no free cluster left, and no free-cluster count in FSInfo
fat_compact "$work/plain.img" "$out/fat/full.img" 0
cp "$out/fat/plain.img" "$out/fat/no-free-count.img"
printf '\xff\xff\xff\xff' | dd of="$out/fat/no-free-count.img" bs=1 \
	seek=$((512 + 488)) conv=notrunc status=none

# --- TAR boot archives (tar, gzip) -----------------------------------------
# the tar target takes gzip members as they are, and anything else as an
# archive to compress itself (tar.dict)
tree=$work/tar-tree
mkdir -p "$tree/system/add-ons/kernel/boot" "$tree/system/settings" "$tree/home"
cp "$work/kernel" "$tree/system/kernel_x86_64"
printf 'kernel_args 1\n' >"$tree/system/settings/kernel"
head -c 513 /dev/zero | tr '\0' 'm' >"$tree/system/add-ons/kernel/boot/module"
ln -s ../kernel_x86_64 "$tree/system/add-ons/kernel/boot/kernel"
ln -s "$(printf 'l%.0s' $(seq 1 100))" "$tree/home/long-link"
touch "$tree/home/empty"
tar_options=(--format=ustar --owner=0 --group=0 --mtime=@0 --sort=name)
(cd "$tree" && tar "${tar_options[@]}" -cf "$out/tar/system.tar" system home)
(cd "$tree" && tar --format=gnu --owner=0 --group=0 --mtime=@0 --sort=name \
	-cf "$out/tar/gnu.tar" system)
(cd "$tree" && tar "${tar_options[@]}" -cf "$work/files-only.tar" \
	system/kernel_x86_64 system/settings/kernel home/empty)
cp "$work/files-only.tar" "$out/tar/files-only.tar"
gzip -c -n -9 <"$out/tar/system.tar" >"$out/tar/system.tar.gz"
# a member with its name and comment fields
python3 - "$out/tar/named.tar.gz" "$work/files-only.tar" <<'PY'
import sys, zlib, struct
out, archive = sys.argv[1], open(sys.argv[2], "rb").read()
deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
data = deflate.compress(archive) + deflate.flush()
header = (b"\x1f\x8b\x08" + bytes([0x08 | 0x10]) + struct.pack("<I", 0)
	+ b"\x00\x03" + b"boot.tar\x00" + b"the boot archive\x00")
trailer = struct.pack("<II", zlib.crc32(archive), len(archive) & 0xffffffff)
open(out, "wb").write(header + data + trailer)
PY

# --- ELF64 images (the host's compiler and linker) -------------------------
elf() {
	local name=$1 source=$2
	shift 2
	"$cc" -O1 -fPIC -ffreestanding -fno-stack-protector -nostdlib -g0 \
		-c "$source" -o "$work/$name.o"
	"$ld" -shared -nostdlib -z max-page-size=0x1000 -z noexecstack \
		--hash-style=sysv "$@" "$work/$name.o" -o "$out/elf/$name.elf"
}
images=$src/tests/loader/elf_images
elf kernel "$images/kernel.c" -T "$images/kernel.ld"
elf module "$images/module.c" -z noseparate-code
elf far-data "$images/module.c" -T "$images/far_data.ld"
elf undefined "$images/undefined.c" -T "$images/kernel.ld"
elf alpha "$src/testkernel/modules/alpha.c" -z noseparate-code
# without symbols for the debugger
cp "$out/elf/module.elf" "$work/stripped.elf"
strip_tool=$(command -v strip || true)
if [ -n "$strip_tool" ]; then
	"$strip_tool" -o "$out/elf/stripped.elf" "$work/stripped.elf"
fi

# --- packages (mkkpar) -----------------------------------------------------
# the tree the package target's settings and blacklist name entries of
cat >"$work/package.desc" <<'DESC'
package summary The system package
package vendor Kavro
package provides kavro=1.0
package requires libc >= 1
dir add-ons/kernel/drivers/foo
file add-ons/kernel/drivers/foo/foo.ko 300 1
file add-ons/kernel/drivers/bar 70 2
text add-ons/kernel/bus bus\n
file add-ons/kernel/boot/module 120 3
file kernel/kernel_x86_64 900 4
text kernel/empty
text kernel/inline small
link kernel/link10 0123456789
link kernel/up ..
attr kernel/kernel_x86_64 user.note 0x52415754 a note
time kernel/kernel_x86_64 1000000 2000000 3000000
text README Read me.\n
DESC
"$mkkpar" --quiet --force --name kavro "$out/package/kavro.kpar" \
	"$work/package.desc"
"$mkkpar" --quiet --force --name kavro --uncompressed \
	"$out/package/uncompressed.kpar" "$work/package.desc"
"$mkkpar" --quiet --force --name kavro --level 1 "$out/package/level1.kpar" \
	"$work/package.desc"
# more than one heap chunk (of zeros, which compress well)
head -c 150000 /dev/zero >"$work/zeros"
printf 'copy big zeros\nmany many 30 f 100\n' >"$work/chunks.desc"
"$mkkpar" --quiet --force --name kavro --level 1 "$out/package/chunks.kpar" \
	"$work/chunks.desc"
printf 'dir empty\n' >"$work/empty.desc"
"$mkkpar" --quiet --force --name kavro "$out/package/small.kpar" \
	"$work/empty.desc"

# --- Secure Boot: blobs and databases of openssl's keys ---------------------
"$src/tests/secure_boot/make_keys.sh" "$work/keys"
python3 - "$work/keys" "$out/secure_boot" <<'PY'
import struct, sys
keys, out = sys.argv[1:3]
read = lambda name: open(f"{keys}/{name}", "rb").read()
X509 = bytes.fromhex("a159c0a5e494a74a87b5ab155c2bf072")
SHA256 = bytes.fromhex("2616c4c14c509240aca941f936934328")
TBS = bytes.fromhex("92a4d23bc0967940b420fcf98ef103ed")
owner = bytes(16)

def lists(type, entries):
    size = 16 + len(entries[0])
    return (type + struct.pack("<III", 28 + size * len(entries), 0, size)
        + b"".join(owner + e for e in entries))

def blob(signature, certificate):
    return (b"KSG1" + struct.pack("<HHII", 16, 1, len(signature),
        len(certificate)) + signature + certificate)

def seed(name, b, db, dbx):
    with open(f"{out}/{name}", "wb") as f:
        f.write(struct.pack("<HHH", len(b), len(db), len(dbx)) + b + db + dbx
            + read("payload"))

ca, issued, rsa = read("ca.der"), read("issued.der"), read("rsa.der")
seed("rsa", blob(read("payload.rsa.sig"), rsa), lists(X509, [rsa]), b"")
seed("issued", blob(read("payload.issued.sig"), issued), lists(X509, [ca]),
    lists(SHA256, [read("payload.sha256")]) + lists(TBS,
        [read("other.tbs.sha256") + bytes(16)]))
seed("revoked", blob(read("payload.rsa.sig"), rsa), lists(X509, [rsa]),
    lists(X509, [rsa]))
PY
