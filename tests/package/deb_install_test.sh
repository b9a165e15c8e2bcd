#!/usr/bin/env bash
# Builds the .deb with CPack, installs it with dpkg into a fresh root and runs the programs there.
#
# The fresh root is assembled from this machine's own installed packages, not downloaded: the
# Essential packages (a minimal Debian) plus everything the package's Depends lead to, each copied
# file by file from its dpkg file list and registered in the root's own dpkg database. dpkg inside
# the root then checks the package's dependencies for real, so a dependency that the package fails
# to declare is missing there and shows up as a failure.
#
# usage: deb_install_test.sh BUILD_DIR WORK_DIR VERSION
# Exit status 77 (skipped) when not root or a tool is missing.
set -euo pipefail

build=$1
work=$2
version=$3
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root for chroot and dpkg --root"
for tool in "${CPACK:=cpack}" dpkg dpkg-deb dpkg-query dpkg-shlibdeps apt-cache chroot file desktop-file-validate xmllint \
  groff; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
dtd=/usr/share/polkit-1/policyconfig-1.dtd
[ -f "$dtd" ] || skip "$dtd is missing (package polkitd)"

rm -rf "$work"
mkdir -p "$work/deb"
root=$work/root

# ---- the package ------------------------------------------------------------------------------
echo "== cpack"
"$CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the package"; }
debs=("$work"/deb/velmora_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no velmora_${version}_*.deb in $work/deb"
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
mkdir -p "$work/contents"
dpkg-deb -x "$deb" "$work/contents"
has_dialog=0
[ -e "$work/contents/usr/bin/Velmora" ] && has_dialog=1

# Every package named in Depends is a Debian package known to this machine.
dep_names=$(echo "$depends" | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' | grep .)
for p in $dep_names; do
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) == ii* ]] ||
    fail "Depends names $p, which is not an installed Debian package here"
done

# Every library the package's binaries need comes from the package itself or from a package in
# Depends.
own_sonames=$(find "$work/contents" -name 'lib*.so.*' -type l -printf '%f\n')
while read -r elf; do
  for soname in $(LC_ALL=C readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    grep -qx "$soname" <<<"$own_sonames" && continue
    path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')
    [ -n "$path" ] || fail "${elf#"$work"/contents} needs $soname, which this machine does not have"
    owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null || dpkg-query -S "$path" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package owns $path"
    grep -qx "$owner" <<<"$dep_names" || fail "${elf#"$work"/contents} needs $soname from $owner, not in Depends: $depends"
  done
done < <(find "$work/contents" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF" && echo "$1"' _ {} \;)
for p in libudev1 libblkid1 libcap2; do
  grep -qx "$p" <<<"$dep_names" || fail "Depends lacks $p: $depends"
done
if ((has_dialog)); then
  for p in libqt6widgets6 pkexec; do
    grep -qx "$p" <<<"$dep_names" || fail "Depends lacks $p: $depends"
  done
fi

# ---- the fresh root -----------------------------------------------------------------------------
echo "== assembling a root from this machine's packages"
essential=$(dpkg-query -W -f='${Package} ${Essential} ${db:Status-Abbrev}\n' | awk '$2 == "yes" && $3 == "ii" {print $1}')
# The closure over installed packages only; virtual packages (<name>) resolve to installed providers.
packages=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $essential $dep_names 2>/dev/null | grep -v '^ ' | grep -v '^<' | sort -u |
  while read -r p; do
    # An alternative that is not installed here is named too; leave it out.
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) == ii* ]] && echo "$p"
  done)
[ -n "$packages" ] || fail "apt-cache found no packages"
echo "$(wc -w <<<"$packages") packages"

mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib" "$root/usr/lib64"
# The merged /usr layout of Debian 12, as the host has it.
for d in bin sbin lib lib64; do
  if [ -L "/$d" ]; then ln -s "usr/$d" "$root/$d"; else mkdir -p "$root/$d"; fi
done
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/tmp" \
  "$root/etc" "$root/proc" "$root/dev"
chmod 1777 "$root/tmp"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
for p in $packages; do
  dpkg-query -s "$p" >>"$root/var/lib/dpkg/status"
  echo >>"$root/var/lib/dpkg/status"
  for f in /var/lib/dpkg/info/"$p".* /var/lib/dpkg/info/"$p":*.*; do
    [ -e "$f" ] && cp -a "$f" "$root/var/lib/dpkg/info/"
  done
  dpkg-query -L "$p" 2>/dev/null
done | grep '^/' | grep -v -E '^/(bin|sbin|lib|lib64)$' | sort -u >"$work/files.txt"
# Files and symbolic links; directories come along with them. A path that a local dpkg configuration
# kept off this machine (documentation, for one) is left out. Hard links when the work directory is
# on the same file system (instant, and nothing in the root writes into an existing file: dpkg and
# ldconfig replace files by renaming), copies otherwise.
while read -r f; do
  if [ -L "$f" ] || { [ -e "$f" ] && [ ! -d "$f" ]; }; then echo "${f#/}"; fi
done <"$work/files.txt" >"$work/copy.txt"
link=-l
ln "$(command -v sh)" "$work/.link-probe" 2>/dev/null || link=
rm -f "$work/.link-probe"
(cd / && xargs -d '\n' -a "$work/copy.txt" cp -a $link --parents -t "$root")
cp -a /etc/passwd /etc/group /etc/shadow "$root/etc/" 2>/dev/null || true
echo "root: $(wc -l <"$work/copy.txt") files${link:+, hard-linked}"

# ---- install, run, remove -----------------------------------------------------------------------
echo "== dpkg -i in the root"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root dpkg -i "/tmp/$(basename "$deb")" || fail "dpkg -i failed in the fresh root"
[[ $(in_root dpkg-query -W -f='${db:Status-Abbrev}${Package} ${Version}' velmora) == "ii velmora $version" ]] ||
  fail "velmora is not recorded as installed"

echo "== velmora-cli in the root"
got=$(in_root velmora-cli --version) || fail "velmora-cli --version failed"
[ "$got" = "velmora-cli $version" ] || fail "velmora-cli --version printed '$got'"
in_root velmora-cli plan --formatter fat32 --sectors 7744512 >"$work/plan-root.txt" ||
  fail "velmora-cli plan failed in the root"
cat "$work/plan-root.txt"
# The installed program computes what the build tree's does.
"$build/bin/velmora-cli" plan --formatter fat32 --sectors 7744512 >"$work/plan-build.txt"
cmp -s "$work/plan-root.txt" "$work/plan-build.txt" || fail "the installed velmora-cli plans differently"
grep -Eq '^file_system +FAT32$' "$work/plan-root.txt" || fail "no FAT32 layout in the plan"
# It found its libraries in the root, not somewhere on this machine's build tree.
in_root ldd /usr/bin/velmora-cli | tee "$work/ldd-cli.txt"
grep -q 'not found' "$work/ldd-cli.txt" && fail "velmora-cli misses a library in the root"
grep -Eq "libKorvel.so.1 => /usr/(bin/\.\./)?lib/" "$work/ldd-cli.txt" || fail "libKorvel does not come from /usr/lib"

if ((has_dialog)); then
  echo "== Velmora in the root"
  in_root ldd /usr/bin/Velmora >"$work/ldd-dialog.txt"
  grep 'not found' "$work/ldd-dialog.txt" && fail "Velmora misses a library in the root"
  # Started on the offscreen platform it opens a window and waits for the user: alive after a few
  # seconds means it loaded its libraries and Qt's platform plugin and did not fail at its start.
  # (What the window shows is the dialog tests' business.)
  rc=0
  install -d -m 0700 "$root/run/user/0"
  timeout 5 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR=/run/user/0 /usr/bin/Velmora >"$work/dialog.log" 2>&1 || rc=$?
  cat "$work/dialog.log"
  [ "$rc" -eq 124 ] || fail "Velmora ended by itself with status $rc instead of showing its dialog"

  echo "== desktop entry, polkit policy, icon"
  desktop=$root/usr/share/applications/velmora.desktop
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
  grep -qx 'Exec=pkexec /usr/bin/Velmora' "$desktop" || fail "the desktop entry does not start /usr/bin/Velmora through pkexec"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  policy=$root/usr/share/polkit-1/actions/org.velmora.pkexec.velmora.policy
  xmllint --noout --dtdvalid "$dtd" "$policy" || fail "the polkit policy does not validate against its DTD"
  q() { xmllint --xpath "string($1)" "$policy"; }
  [ "$(q '//action/annotate[@key="org.freedesktop.policykit.exec.path"]')" = /usr/bin/Velmora ] ||
    fail "the policy's exec.path is not the installed program"
  [ "$(q '//action/annotate[@key="org.freedesktop.policykit.exec.allow_gui"]')" = true ] ||
    fail "the policy does not allow a GUI"
  for who in allow_any allow_inactive allow_active; do
    [ "$(q "//action/defaults/$who")" = auth_admin ] || fail "$who is not auth_admin"
  done
  for size in 16 32 64; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] || fail "no ${size}x$size icon $icon.png"
  done
fi

echo "== man pages"
pages=(velmora-cli.1.gz)
((has_dialog == 0)) || pages+=(Velmora.1.gz)
for page in "${pages[@]}"; do
  [ -f "$root/usr/share/man/man1/$page" ] || fail "no $page"
  warnings=$(zcat "$root/usr/share/man/man1/$page" | LC_ALL=C.UTF-8 groff -t -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
done

echo "== dpkg -r in the root"
in_root dpkg -r velmora || fail "dpkg -r failed"
[ ! -e "$root/usr/bin/velmora-cli" ] || fail "velmora-cli is still there after dpkg -r"
[ ! -e "$root/usr/lib/x86_64-linux-gnu/libKorvel.so.1" ] && [ ! -e "$root/usr/lib/libKorvel.so.1" ] ||
  fail "libKorvel is still there after dpkg -r"

rm -rf "$root"
echo "== the package installs, runs and goes again in a fresh root"
