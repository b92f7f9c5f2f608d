// What the window program says when it could not give up the rights it was started with (a set-user-ID
// program, or one given capabilities). It then must not start the toolkit, which reads files and loads
// plugins that the caller chooses: so the sentence goes to standard error, put into the interface's language
// from the built-in translation alone, with no application object and no file read.
#pragma once

#include <QString>
#include <system_error>

#include "app/translations.h"

namespace tarvelin {

// The sentence: what failed, why (error), and how to install program so that it starts.
QString PrivilegesKeptText(const std::error_code& error, const QString& program, UiLanguage language);

// Writes the sentence for this process (language from TARVELIN_LANGUAGE or the locale) to standard error;
// the program's exit status.
int TellPrivilegesKept(const std::error_code& error);

}  // namespace tarvelin
