"""What the scripts read of the program's and the development server's output, in one place.

Each pattern mirrors a format that the C++ code marks as read by these scripts; change both together.
"""

import re

# quillory-bundle serve's request log (tools/bundle_tool/dev_server.h, format_request_line).
REQUEST_LINE = re.compile(
    r"^(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z (?P<method>\S+) (?P<path>\S+) (?P<status>\d+) "
    r"(?P<bytes>\d+) bytes (?P<ms>\d+) ms(?P<incomplete> incomplete)?$")

# One record of the launcher's log (src/base/logging.h, format_record_line).
LAUNCHER_LINE = re.compile(
    r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d)\]\[(?P<target>[^\]]+)\]\[(?P<level>[A-Z]+)\] (?P<message>.*)$")

# The launcher's records that mark an update's and a start's steps, by words each record contains
# (src/bundle_manager/update_flow.cpp, src/api_bridge/engine_launch.cpp, src/api_bridge/readiness.cpp),
# with the name of the step each marks.
LAUNCHER_RECORDS = {
    "downloaded:": "downloaded",
    "SHA-256 matches": "sha256",
    "signature verified": "ed25519",
    "OTA bundle installed:": "installed",
    "starting Quillory server": "spawn",
    "Quillory server listening on": "ready",
}
