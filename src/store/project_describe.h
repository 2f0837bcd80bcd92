// A project's settings as a short readable summary: where it downloads from, how deep, which
// file types and protocols, which servers, directories and file names, how links are
// converted, which limits stop it and which parsing options are on.
#pragma once

#include <string>

namespace tw {

class TDClass;

// The summary forms: HTML for the summary views (every line ends with "<br>" and each key word
// is a link naming the property page it describes), plain text with CR LF line ends for the
// clipboard (forms 1 to 3 are the same text).
inline constexpr int kDescribeHtml = 0;
inline constexpr int kDescribeText = 1;

// The summary of Project in the given form. In the HTML form the user's own texts (starting
// URLs, keywords) are written with "&", "<", ">" and '"' escaped.
void DescribeProject(const TDClass& Project, int Form, std::string& Text);
std::string DescribeProject(const TDClass& Project, int Form);

}  // namespace tw
