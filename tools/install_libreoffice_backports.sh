#!/bin/sh
# Installs the distribution's backports LibreOffice (Calc, no GUI) into a private prefix, beside the
# system's LibreOffice, which stays untouched: the package lists, the downloaded packages and the
# unpacked tree all live under PREFIX. The backports suite is added to a private copy of the system's
# existing Debian source entry, so no host name is written here.
#
#   tools/install_libreoffice_backports.sh PREFIX
#
# On success PREFIX/soffice runs the newer LibreOffice, and its version is printed.
set -eu
PREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
if [ -x "$PREFIX/soffice" ] && "$PREFIX/soffice" --version >/dev/null 2>&1; then
  "$PREFIX/soffice" --version
  exit 0
fi
. /etc/os-release
CODENAME=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
APT="$PREFIX/apt"
rm -rf "$APT" "$PREFIX/root"
mkdir -p "$APT/lists/partial" "$APT/archives/partial" "$APT/debs" "$PREFIX/root"

# The system's Debian entry whose Suites name the release itself, with the backports suite added.
SRC=/etc/apt/sources.list.d/debian.sources
[ -f "$SRC" ] || { echo "no $SRC: cannot find the system's Debian source entry" >&2; exit 1; }
awk -v rel="$CODENAME" '
  BEGIN { RS=""; ORS="\n\n" }
  $0 ~ ("Suites:[^\n]*(^| )" rel "( |\n|$)") {
    n = split($0, lines, "\n"); out = ""
    for (i = 1; i <= n; i++) {
      if (lines[i] ~ /^Suites:/) lines[i] = lines[i] " " rel "-backports"
      out = out lines[i] "\n"
    }
    printf "%s\n", out; found = 1; exit
  }
  END { if (!found) exit 1 }' "$SRC" > "$APT/sources.sources" || {
  echo "no Debian source entry for $CODENAME in $SRC" >&2; exit 1; }

cat > "$APT/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$APT/parts";
Dir::State::Lists "$APT/lists";
Dir::Cache "$APT";
Dir::Cache::Archives "$APT/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Debug::NoLocking "true";
APT::Sandbox::User "root";
CONF
mkdir -p "$APT/parts" && mv "$APT/sources.sources" "$APT/parts/debian.sources"
export APT_CONFIG="$APT/apt.conf"

apt-get update -qq
# What installing the backports Calc would add or upgrade on this system; those packages are fetched
# and unpacked, everything else comes from the system's own libraries.
apt-get -s -qq -t "$CODENAME-backports" install --no-install-recommends libreoffice-calc-nogui \
  | awk '/^Inst / { v = $3; if (v ~ /^\[/) v = $4; gsub(/[()]/, "", v); print $2 "=" v }' > "$APT/wanted.txt"
[ -s "$APT/wanted.txt" ] || { echo "apt found nothing to install from $CODENAME-backports" >&2; exit 1; }
(cd "$APT/debs" && xargs apt-get download -qq < "$APT/wanted.txt")
for deb in "$APT/debs"/*.deb; do dpkg-deb -x "$deb" "$PREFIX/root"; done

PROGRAM="$PREFIX/root/usr/lib/libreoffice/program"
[ -x "$PROGRAM/soffice" ] || { echo "the unpacked packages hold no soffice" >&2; exit 1; }
# What the packages' install scripts would do, relative to the private tree: the installation
# finds its own files (the distribution's build names the system path), absolute links point
# inside the tree or go, and the configuration registry is put in place.
sed -i 's|^BRAND_BASE_DIR=.*|BRAND_BASE_DIR=${ORIGIN}/..|' "$PROGRAM/fundamentalrc"
find "$PREFIX/root" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  if [ -e "$PREFIX/root$target" ]; then ln -sfn "$PREFIX/root$target" "$link"; else rm -f "$link"; fi
done
SHARE="$PREFIX/root/usr/lib/libreoffice/share"
cp "$SHARE/.registry/main.xcd" "$SHARE/registry/main.xcd"
LIBS="$PROGRAM:$PREFIX/root/usr/lib/x86_64-linux-gnu:$PREFIX/root/usr/lib:$PREFIX/root/lib/x86_64-linux-gnu"
cat > "$PREFIX/soffice" <<WRAP
#!/bin/sh
export LD_LIBRARY_PATH="$LIBS\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
exec "$PROGRAM/soffice" "\$@"
WRAP
chmod +x "$PREFIX/soffice"
"$PREFIX/soffice" --version
