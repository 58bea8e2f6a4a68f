# Reads a ZIP archive with Python's zipfile and checks every entry the way a strict reader would:
# flags, method, versions, CRC and sizes agreeing between the local and central headers. Prints
# one line per entry ("name size crc") and exits non-zero on the first problem.
import struct
import sys
import zipfile

path = sys.argv[1]
with open(path, "rb") as f:
    raw = f.read()
with zipfile.ZipFile(path) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit("bad entry " + bad)
    for info in archive.infolist():
        if info.flag_bits != 0x0800:
            sys.exit("flags %x" % info.flag_bits)
        if info.compress_type != zipfile.ZIP_DEFLATED:
            sys.exit("method %d" % info.compress_type)
        if info.create_version != 20 or info.create_system != 3 or info.extract_version != 20:
            sys.exit("versions %d %d %d" % (info.create_version, info.create_system, info.extract_version))
        if info.extra or info.comment:
            sys.exit("extra or comment")
        if (info.external_attr >> 16) != 0o100644:
            sys.exit("mode %o" % (info.external_attr >> 16))
        local = raw[info.header_offset:info.header_offset + 30]
        sig, _, _, _, _, _, crc, csize, usize, nlen, xlen = struct.unpack("<IHHHHHIIIHH", local)
        if sig != 0x04034B50 or crc != info.CRC or csize != info.compress_size or usize != info.file_size or xlen != 0:
            sys.exit("local header disagrees for " + info.filename)
        print(info.filename, info.file_size, "%08x" % info.CRC)
    if archive.comment:
        sys.exit("archive comment")
