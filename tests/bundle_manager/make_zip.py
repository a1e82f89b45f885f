"""Writes a ZIP archive with Python's zipfile, for tests that need archives made by another program.

usage: make_zip.py OUTPUT SPEC_JSON
SPEC_JSON is a list of entries in archive order:
  {"name": str, "data": str, "kind": "file"|"directory"|"link", "deflate": bool, "zip64": bool,
   "method": ""|"bzip2"|"lzma"}
Names are written exactly as given, so hostile names ("../x", "/x", "C:\\x") come out as they are.
"""
import json
import sys
import zipfile


def main():
    output, spec_file = sys.argv[1], sys.argv[2]
    with open(spec_file, encoding="utf-8") as f:
        entries = json.load(f)
    with zipfile.ZipFile(output, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3  # Unix, so the mode bits in external_attr count
            kind = entry.get("kind", "file")
            if kind == "link":
                info.external_attr = 0o120777 << 16
            elif kind == "directory":
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED if entry.get("deflate", True) else zipfile.ZIP_STORED
            method = entry.get("method", "")
            if method:
                info.compress_type = {"bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}[method]
            data = entry.get("data", "").encode("utf-8")
            if entry.get("zip64", False):
                with archive.open(info, "w", force_zip64=True) as out:
                    out.write(data)
            else:
                archive.writestr(info, data)


if __name__ == "__main__":
    main()
