#!/usr/bin/env bash
# Fails when a program imports a file or stream call of the C library that
# the fault shim does not stand in front of: the fault sweeps would never
# fail that call, and say nothing of it.
#   tests/shim_coverage_test.sh NM SHIM PROGRAM...
set -euo pipefail
nm=$1
shim=$2
shift 2

# The C library's calls that open, read, write, sync, seek, truncate, look
# at, name or remove files, or copy between them; the fortified forms too,
# which a build with _FORTIFY_SOURCE calls instead.
watched="open open64 openat openat64 creat creat64 fopen fopen64 freopen freopen64 fdopen
  tmpfile tmpfile64 mkstemp mkstemp64 mkostemp mkostemps mkdtemp
  close fclose fcloseall
  read pread pread64 readv preadv preadv2 write pwrite pwrite64 writev pwritev pwritev2
  fread fread_unlocked fwrite fwrite_unlocked fgetc getc getc_unlocked fgetc_unlocked fgets
  getline getdelim ungetc fputc putc fputc_unlocked putc_unlocked fputs fputs_unlocked puts
  putchar fprintf vfprintf printf vprintf dprintf vdprintf
  __fprintf_chk __vfprintf_chk __printf_chk __vprintf_chk __dprintf_chk __fread_chk
  __fread_unlocked_chk __read_chk __pread_chk __pread64_chk __fgets_chk __realpath_chk
  __readlink_chk __open_2 __open64_2 __openat_2 __openat64_2
  fflush fflush_unlocked fsync fdatasync sync syncfs sync_file_range
  fseek fseeko fseeko64 ftell ftello ftello64 rewind fgetpos fgetpos64 fsetpos fsetpos64
  lseek lseek64 ftruncate ftruncate64 truncate truncate64 fallocate fallocate64
  posix_fallocate posix_fallocate64
  stat stat64 fstat fstat64 lstat lstat64 fstatat fstatat64 statx newfstatat
  __xstat __xstat64 __fxstat __fxstat64 __lxstat __lxstat64 __fxstatat __fxstatat64
  access faccessat euidaccess
  rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat remove rmdir mkdir
  mkdirat readlink readlinkat realpath canonicalize_file_name
  chmod fchmod fchmodat chown fchown lchown fchownat
  getxattr lgetxattr fgetxattr setxattr lsetxattr fsetxattr listxattr llistxattr flistxattr
  removexattr lremovexattr fremovexattr
  copy_file_range sendfile sendfile64 splice mmap mmap64 dup dup2 dup3 fcntl fcntl64
  opendir fdopendir readdir readdir64 closedir"

# Calls the shim leaves alone on purpose. closedir: only of a folder read to
# its end, where its result changes nothing.
not_faulted="closedir"

imports() { "$nm" -D --undefined-only "$1" | awk '{ sub(/@.*/, "", $2); print $2 }' | sort -u; }

# nm must read every file: a list it could not make would pass for an empty one.
for file in "$shim" "$@"; do "$nm" -D "$file" >/dev/null; done

declare -A is_watched is_left
for name in $watched; do is_watched[$name]=1; done
for name in $not_faulted; do is_left[$name]=1; done
for name in $("$nm" -D --defined-only "$shim" | awk '$2 == "T" { print $3 }'); do
  is_left[$name]=1
done

failures=0
for program in "$@"; do
  for name in $(imports "$program"); do
    if [[ -n ${is_watched[$name]:-} && -z ${is_left[$name]:-} ]]; then
      echo "FAIL: $(basename "$program") calls $name, which the fault shim does not interpose" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] && echo "every file and stream call of the programs is interposed"
[ "$failures" -eq 0 ]
