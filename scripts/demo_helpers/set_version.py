#!/usr/bin/env python3
"""Sets "version" in a bundle's package.json, keeping the other keys and their order.

usage: set_version.py <package.json> <version>
"""
import json
import sys


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, version = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as file:
        package = json.load(file)
    package["version"] = version
    with open(path, "w", encoding="utf-8") as file:
        json.dump(package, file, indent=2, ensure_ascii=False)
        file.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
