# C++ layout: the folders listed here are kept exactly as clang-format (the repository's
# .clang-format) writes them. A file that differs fails the stage; the fix is
#   clang-format -i <file>…
# A folder joins the list once it has been formatted as a whole.
formatted_dirs=(backend/src backend/fuzz)
format_files=()
while IFS= read -r f; do
  [ -f "$f" ] && format_files+=("$f")
done < <(git ls-files -co --exclude-standard -- "${formatted_dirs[@]}" | grep -E '\.(cpp|h)$')
mkdir -p "$TESSIVO_BUILD"
if ! clang-format --dry-run --Werror "${format_files[@]}" 2>"$TESSIVO_BUILD/clang-format.log"; then
  grep -E '^[^ ].*: (error|warning):' "$TESSIVO_BUILD/clang-format.log" | cut -d: -f1 | sort -u >&2
  die "these files are not formatted: run clang-format -i on them"
fi
