#!/bin/sh
# Every text the window's sources mark for translation has its English in translations/tarvelin_en.ts: lupdate
# reads the sources into a copy of the file, and any message it finds untranslated (a text added to the code
# but not to the file) is named. The English window would otherwise show that text in Chinese.
set -eu
lupdate=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$source_dir/translations/tarvelin_en.ts" "$scratch/check.ts"
"$lupdate" -silent -no-obsolete -locations none -I "$source_dir/src" \
    "$source_dir"/src/app/*.cpp "$source_dir"/src/app/*.h -ts "$scratch/check.ts"
missing=$(grep -B1 'type="unfinished"' "$scratch/check.ts" | sed -n 's:.*<source>\(.*\)</source>.*:\1:p')
if [ -n "$missing" ]; then
    echo "texts without an English translation in translations/tarvelin_en.ts (run the update_translations"
    echo "target, then translate them):"
    echo "$missing"
    exit 1
fi
echo "every marked text has its English translation"
