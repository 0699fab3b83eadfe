#!/usr/bin/python3
"""Cuts the two bundled symbol fonts down to the symbols the client uses.

The client shows a few dozen symbols; the full fonts hold thousands, and every byte of them
was read into memory when the first symbol appeared. The symbol table in src/home/theme.cpp
names each symbol's font and code point; this script keeps exactly those glyphs (and the
fonts' names, so the families stay "Material Icons" and "Material Design Icons") and writes
the results over assets/fonts/. Run it after adding a symbol to the table:

    tools/fonts/subset_icons.py

The sources are Debian's packages fonts-material-design-icons-iconfont and
fonts-materialdesignicons-webfont, and the subsetter is python3-fonttools; the script installs
what is missing when it runs as root.
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "src", "home", "theme.cpp")
FONTS = {
    "kMaterial": ("fonts-material-design-icons-iconfont",
                  "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
                  "MaterialIcons-Regular.ttf"),
    "kCommunity": ("fonts-materialdesignicons-webfont",
                   "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf",
                   "materialdesignicons-webfont.ttf"),
}


def ensure(package, path):
    if os.path.exists(path):
        return
    if os.geteuid() != 0:
        sys.exit(f"missing {path}: install the Debian package {package}")
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", package], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    with open(TABLE, encoding="utf-8") as f:
        entries = re.findall(r"\{(kMaterial|kCommunity),\s*0x([0-9a-fA-F]+)\}", f.read())
    if not entries:
        sys.exit(f"no symbols found in {TABLE}")
    codes = {key: sorted({int(code, 16) for k, code in entries if k == key}) for key in FONTS}
    try:
        import fontTools  # noqa: F401
    except ImportError:
        ensure("python3-fonttools", "/usr/lib/python3/dist-packages/fontTools/__init__.py")
    for key, (package, source, name) in FONTS.items():
        ensure(package, source)
        target = os.path.join(ROOT, "assets", "fonts", name)
        unicodes = ",".join(f"U+{c:04X}" for c in codes[key])
        subprocess.run([sys.executable, "-m", "fontTools.subset", source, f"--unicodes={unicodes}",
                        "--layout-features=", "--name-IDs=*", "--name-languages=*",
                        "--notdef-outline", f"--output-file={target}.tmp"], check=True)
        shutil.move(f"{target}.tmp", target)
        print(f"{name}: {len(codes[key])} symbols, {os.path.getsize(target)} bytes")


if __name__ == "__main__":
    main()
