// A profile (INI) file held in memory: parsed once, looked up by section and key, changed, and written
// back with every line it does not change kept byte for byte, line ends included. Not thread-safe, not
// even for reading (a lookup builds the index of what it reads); one owner at a time.
//
// Reading follows the platform's profile functions: lines and the parts of "key=value" lines are trimmed
// of space, tab, CR and LF; a value splits at its first "="; a line with no "=" is a key with an empty
// value; one outer pair of matching quotes is removed from a value; names match without regard to ASCII
// case; of duplicate sections or keys the first wins; lines before the first section belong to none; there
// is no comment syntax. A section header is a trimmed line starting with "[", naming the text up to its
// last "]"; a "[" line with no "]" is an ordinary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelin {

// The longest prefix of text that fits in maxBytes and ends between two UTF-8 characters.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes);

class ProfileDocument {
  public:
    // Values are returned cut to this many bytes, at a character boundary: the platform's reads use a
    // buffer of 10,240 bytes including the terminating NUL.
    static constexpr std::size_t kMaxValueBytes = 10239;

    ProfileDocument() = default;

    // Bytes as read from a file. Text that starts with the UTF-16 little-endian byte-order mark is UTF-16;
    // other text that is not valid UTF-8 is taken as legacy GBK; either is held decoded. A leading UTF-8
    // byte-order mark is kept but is not part of the first line. The text is held as one buffer (the
    // given one when it is already UTF-8); only the sections that are looked up get an index, so a file
    // of millions of lines costs little more than its own size.
    static ProfileDocument FromBytes(std::string&& bytes);
    static ProfileDocument FromBytes(std::string_view bytes) { return FromBytes(std::string(bytes)); }
    // UTF-8, so a legacy file becomes UTF-8 as a whole once it is written back.
    std::string ToBytes() const;

    // The value, or nothing when the section or the key is absent.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Replaces the value of the key's first line in place, or adds "key=value" after the last non-blank
    // line of the section, or appends the section with the key at the end. Refuses (false, nothing
    // changed) what could not be read back as written: a line break or invalid UTF-8 in any part, a key
    // containing "=" or starting with "[".
    bool Set(std::string_view section, std::string_view key, std::string_view value);

  private:
    // Where a section's lines lie in m_text, which of them hold which key, and the lines a Set added.
    struct Section {
        bool inText = false;        // false: absent from the text (then appended when it gets a key)
        std::string header;         // the header line of an appended section
        std::size_t bodyBegin = 0;  // first byte after the header line's break
        std::size_t bodyEnd = 0;    // start of the next header line, or the end of the text
        std::size_t insertAt = 0;   // just past the last non-blank line of the section, break included
        bool indexed = false;       // keySlots is filled (on the first lookup of a key)
        // Open addressing by folded key name: 1 + the offset of the key's first line, 0 for a free slot.
        // Only the first line of each key takes a slot, so a section of one key repeated costs nothing.
        std::vector<std::uint32_t> keySlots;
        std::size_t keyCount = 0;
        std::vector<std::string> added;  // "key=value" lines for keys the text does not hold, in order
        std::unordered_map<std::string, std::size_t> addedKeys;  // folded key name -> index in added
    };
    struct Replacement {
        std::size_t textEnd = 0;  // the line's text ends here; its break stays
        std::string text;
    };

    Section* FindSection(std::string_view foldedName) const;
    Section& SectionFor(std::string_view section);
    void IndexKeys(Section& section) const;
    void AddKeyLine(Section& section, std::size_t begin) const;
    std::optional<std::size_t> KeyLine(const Section& section, std::string_view foldedKey) const;
    std::string_view LineText(std::size_t begin) const;
    void AppendBreakAfterText(std::string& bytes, bool& breakAdded) const;

    std::string m_text;  // decoded, without the byte-order mark
    bool m_hasByteOrderMark = false;
    std::string_view m_newLineEnd = "\r\n";  // a literal: the break of the text's first line, else CRLF
    // Sections looked up so far, by folded name; mutable because a lookup indexes what it reads.
    mutable std::unordered_map<std::string, Section> m_sections;
    std::vector<std::string> m_appendedOrder;       // folded names of appended sections, in the order added
    std::map<std::size_t, Replacement> m_replaced;  // line start -> its new text
};

}  // namespace tarvelin
