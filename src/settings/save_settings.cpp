#include "settings/save_settings.h"

#include <optional>
#include <string>
#include <vector>

#include "settings/conversions.h"
#include "settings/display_options.h"
#include "settings/profile_file.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "settings/stored_targets.h"

namespace tarvelin {
namespace {

// Keys are set in the order a new file should list them, since each new key goes at the end.
class PendingSave {
  public:
    explicit PendingSave(ProfileDocument document) : m_document(std::move(document)) {}

    void Text(std::string_view key, std::string_view value) {
        m_ok = m_document.Set(kSettingsSection, key, Storable(value)) && m_ok;
    }
    void Integer(std::string_view key, std::int32_t value) { Text(key, IntegerToText(value)); }
    void Flag(std::string_view key, bool on) { Text(key, on ? kFlagOn : kFlagOff); }

    void Targets(const std::vector<StoredTarget>& targets) { m_ok = PutStoredTargets(m_document, targets) && m_ok; }

    bool Ok() const { return m_ok; }
    const ProfileDocument& Document() const { return m_document; }

  private:
    // A title is one line of the file, so a line break in it would start new keys; and a stray byte
    // would make the file read as legacy text. Both are replaced rather than losing the whole save.
    static std::string Storable(std::string_view value) { return StorableSettingText(value); }

    ProfileDocument m_document;
    bool m_ok = true;
};

void SaveWindow(const SettingsSubject& window, PendingSave& save) {
    const WindowRect rect = window.OuterRect();
    save.Integer(kKeyLeft, rect.left);
    save.Integer(kKeyTop, rect.top);
    save.Integer(kKeyWidth, rect.width);
    save.Integer(kKeyHeight, rect.height);
    save.Integer(kKeyState, window.DisplayState());
    save.Flag(kKeyStart, window.SamplePeriodMs() != 0);
    for (const DisplayOptionInfo& info : kDisplayOptions) save.Flag(info.key, window.IsOptionTicked(info.option));
}

void SaveFontAndColours(const SettingsSubject& window, PendingSave& save) {
    save.Text(kKeyTextName, window.FontFaceName());
    save.Integer(kKeyTextSize, window.FontPointSize());
    save.Flag(kKeyTextBold, window.FontBold());
    save.Flag(kKeyTextItalic, window.FontItalic());
    save.Flag(kKeyTextUnderline, window.FontUnderline());
    save.Flag(kKeyTextStrikeThrough, window.FontStrikeOut());
    save.Integer(kKeyTextBackgroundColour, window.TextBackgroundColour());
    save.Integer(kKeyBackgroundColour, window.BackgroundColour());
}

void SaveTargets(const SettingsSubject& window, PendingSave& save) {
    std::vector<StoredTarget> targets;
    const int count = window.TargetCount();
    for (int k = 1; k <= count; ++k) {
        targets.push_back({window.TargetTitle(k), window.TargetAddress(k), window.TargetColumnWidth(k)});
    }
    save.Targets(targets);
}

}  // namespace

bool SaveSettings(const std::filesystem::path& file, const SettingsSubject& window) {
    std::error_code ignored;
    return SaveSettings(file, window, ignored);
}

bool SaveSettings(const std::filesystem::path& file, const SettingsSubject& window, std::error_code& error) {
    // Unreadable means its other lines could not be kept; leave it alone rather than lose them.
    std::optional<ProfileDocument> current = LoadProfile(file, error);
    if (!current) return false;
    PendingSave save(std::move(*current));
    SaveWindow(window, save);
    SaveFontAndColours(window, save);
    SaveTargets(window, save);
    if (!save.Ok()) {
        error = make_error_code(std::errc::invalid_argument);
        return false;
    }
    // The user's configuration folder may not exist yet on a first save.
    if (!CreateSettingsFolder(file, error)) return false;
    return StoreProfile(file, save.Document(), error);
}

}  // namespace tarvelin
