/*
 * Walks a cmark-gfm tree with the library's iterator and appends the blog's HTML for each enter or
 * exit event. BodyWriter keeps the state that spans events: the depth of counted containers,
 * whether it is inside an image's description, a node whose exit event must be swallowed, and the
 * alignments of the table being written. Raw HTML is split two ways: blocks of the listed tag
 * names are copied, and other raw HTML is wrapped in a paragraph with its text escaped. Script
 * tags are left out inline and in paragraph-wrapped raw HTML.
 */
#include "g/markdown_html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <string_view>

namespace g::markdown {

namespace {

// Extension node kinds, told apart by their type names.
enum class Ext { Table, TableRow, TableCell, Strikethrough, Unknown };

Ext ExtensionKind(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  // "table_header" is the header row's type name, so it is handled like any other row; names not
  // listed here come back as Unknown and write nothing.
  if (std::strcmp(name, "table_cell") == 0) return Ext::TableCell;
  if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0) return Ext::TableRow;
  if (std::strcmp(name, "table") == 0) return Ext::Table;
  if (std::strcmp(name, "strikethrough") == 0) return Ext::Strikethrough;
  return Ext::Unknown;
}

// Copies each run between special characters with one append; for example "a<b" becomes "a",
// "&lt;", "b".
void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      default: continue;
    }
    out.append(s.data() + start, i - start);
    out.append(rep);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string_view Literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

std::string_view TrimTrailingNewlines(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Only ASCII letters are tested, so the result does not depend on the locale.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The tag name after "<" or "</", lower-cased into `buf` (at most its size).
std::string_view TagName(std::string_view tag, char (&buf)[16]) {
  // Index 1 skips the '<'. For example, "</DIV class>" gives "div". A name longer than the buffer
  // is cut to 16 characters; IsBlockHtml checks for that case.
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::size_t n = 0;
  while (i < tag.size() && IsAlnum(tag[i]) && n < sizeof buf) buf[n++] = Lower(tag[i++]);
  return {buf, n};
}

// An opening or closing tag whose name begins with "script", in any letter case.
bool IsScriptTag(std::string_view tag) {
  char buf[16];
  // A prefix test, so a tag such as "<scriptx>" counts as well.
  return TagName(tag, buf).starts_with("script");
}

// Raw HTML that stands as a block of its own: a comment, or a tag of the block-level names
// below at the start of the line. Other tags belong inside a paragraph.
bool IsBlockHtml(std::string_view html) {
  std::size_t lead = 0;
  while (lead < 3 && lead < html.size() && html[lead] == ' ') ++lead;
  html.remove_prefix(lead);
  if (html.starts_with("<!--")) return true;
  if (!html.starts_with("<")) return false;
  char buf[16];
  std::string_view name = TagName(html, buf);
  // The position just past the name. For example, "</div>" gives 1 + 1 + 3 = 5, which holds '>'.
  std::size_t after = 1 + (html.size() > 1 && html[1] == '/') + name.size();
  if (after < html.size() && IsAlnum(html[after])) return false;  // a longer name than the buffer
  static constexpr std::string_view kBlockTags[] = {"p",  "dl",  "h1",  "h2",  "h3",   "h4",    "h5",
                                                    "h6", "ol",  "ul",  "del", "div",  "ins",   "pre",
                                                    "code", "table", "tr", "td", "blockquote", "hr"};
  for (std::string_view t : kBlockTags)
    if (name == t) return true;
  return false;
}

// An entity reference ("&amp;", "&#169;", "&#x1F600;") starting at s[0].
std::size_t EntityLength(std::string_view s) {
  // For example, "&amp;" stops at index 4 on ';' and gives 5; "&#x1F600;" gives 9. The result is 0
  // when the name is empty, has no ';' or runs to index 40.
  std::size_t i = 1;
  if (i < s.size() && s[i] == '#') ++i;
  std::size_t nameStart = i;
  while (i < s.size() && i < 40 && IsAlnum(s[i])) ++i;
  if (i == nameStart || i >= s.size() || s[i] != ';') return 0;
  return i + 1;
}

// Raw HTML that is not a block: tags are copied (script tags left out), the text between them
// is escaped with entities kept, and line ends become line breaks.
void AppendHtmlAsParagraphText(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // A '<' at the very end, or one with no closing '>' or "-->", falls through and is escaped as
    // "&lt;".
    if (c == '<' && i + 1 < s.size()) {
      std::size_t end = std::string_view::npos;
      if (s.substr(i).starts_with("<!--")) {
        end = s.find("-->", i + 4);
        // Moves end from the first '-' of "-->" onto its '>', so the substring below takes in the
        // whole comment.
        if (end != std::string_view::npos) end += 2;
      } else if (IsAlpha(s[i + 1]) || (s[i + 1] == '/' && i + 2 < s.size() && IsAlpha(s[i + 2]))) {
        end = s.find('>', i);
      }
      if (end != std::string_view::npos) {
        std::string_view tag = s.substr(i, end + 1 - i);
        if (!IsScriptTag(tag)) out.append(tag);
        i = end + 1;
        continue;
      }
    }
    if (c == '\n') {
      out.append("<br />\n");
    } else if (c == '&') {
      std::size_t n = EntityLength(s.substr(i));
      if (n) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
      out.append("&amp;");
    } else {
      AppendEscaped(out, s.substr(i, 1));
    }
    ++i;
  }
}

// The language of a fence's info text: its first word without one leading period; the braced
// form "{.lang ...}" is read too.
std::string_view FenceLanguage(std::string_view info) {
  // For example, "{.python linenos}" gives "python" and "c++ extra" gives "c++". A '}' ends the
  // word only in the braced form.
  auto skipBlanks = [&] {
    while (!info.empty() && (info.front() == ' ' || info.front() == '\t')) info.remove_prefix(1);
  };
  skipBlanks();
  bool braced = !info.empty() && info.front() == '{';
  if (braced) {
    info.remove_prefix(1);
    skipBlanks();
  }
  std::size_t n = 0;
  while (n < info.size() && info[n] != ' ' && info[n] != '\t' && info[n] != '\n' && !(braced && info[n] == '}')) ++n;
  std::string_view word = info.substr(0, n);
  if (word.starts_with('.')) word.remove_prefix(1);
  return word;
}

class BodyWriter {
 public:
  explicit BodyWriter(std::string& out) : out_(out) {}

  // cmark reports enter and exit events for containers and a single enter event for leaf nodes, so
  // leaves are written completely when entered.
  void Write(cmark_node* root) {
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter);
      bool entering = ev == CMARK_EVENT_ENTER;
      if (Visit(node, entering, iter)) continue;
    }
    cmark_iter_free(iter);
  }

 private:
  // Blocks after the first of their parent are set apart by an empty line.
  void Separate(cmark_node* node) {
    // Every block ends its output with '\n', so this extra newline leaves one empty line between
    // siblings.
    if (cmark_node_previous(node)) out_.push_back('\n');
  }

  // Paragraphs in tight list items write no <p> tags, only the separating newline.
  static bool InTightItem(cmark_node* paragraph) {
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
  }

  // Emphasis whose only content is strong emphasis is written strong-outside.
  static bool EmphAroundStrong(cmark_node* emph) {
    cmark_node* child = cmark_node_first_child(emph);
    return child && !cmark_node_next(child) && cmark_node_get_type(child) == CMARK_NODE_STRONG;
  }
  static bool StrongInsideEmph(cmark_node* strong) {
    cmark_node* parent = cmark_node_parent(strong);
    return parent && cmark_node_get_type(parent) == CMARK_NODE_EMPH && EmphAroundStrong(parent);
  }

  // Container blocks count toward the nesting bound; returns false when `node` must be dropped.
  bool EnterNested(cmark_node* node, cmark_iter* iter) {
    // Only block quotes and lists call this. The iterator is moved to the node's exit event, so
    // its whole subtree is skipped. Visit then swallows that exit event, which keeps nesting_ from
    // being decremented for a node that was never counted.
    if (nesting_ >= kMaxNesting) {
      dropped_ = node;
      cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
      return false;
    }
    ++nesting_;
    return true;
  }

  void AppendAttr(std::string_view name, std::string_view value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    AppendEscaped(out_, value);
    out_.push_back('"');
  }

  static std::string_view UrlOf(cmark_node* node) {
    const char* s = cmark_node_get_url(node);
    return s ? std::string_view(s) : std::string_view();
  }
  static std::string_view TitleOf(cmark_node* node) {
    const char* s = cmark_node_get_title(node);
    return s ? std::string_view(s) : std::string_view();
  }

  bool Visit(cmark_node* node, bool entering, cmark_iter* iter) {
    // This is either the exit event of a node cut off by EnterNested or one whose closing tag
    // EnterLink already wrote.
    if (!entering && node == dropped_) {
      dropped_ = nullptr;
      return true;
    }
    cmark_node_type type = cmark_node_get_type(node);
    // While altDepth_ is above 0, only the outermost image's exit event is handled normally. For
    // example, "![a ![b](x) c](y)" gives the alt text "a b c".
    if (altDepth_ > 0 && !(type == CMARK_NODE_IMAGE && !entering && altDepth_ == 1)) {
      // Inside an image: only the plain text of its description counts.
      switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
          AppendEscaped(out_, Literal(node));
          break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
          out_.push_back(' ');
          break;
        case CMARK_NODE_IMAGE:
          altDepth_ += entering ? 1 : -1;
          break;
        default:
          break;
      }
      return true;
    }
    switch (type) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        if (entering) {
          if (!EnterNested(node, iter)) break;
          Separate(node);
          out_.append("<blockquote>\n");
        } else {
          // Balanced against EnterNested; exits of dropped nodes never reach this point.
          --nesting_;
          out_.append("</blockquote>\n");
        }
        break;
      case CMARK_NODE_LIST: {
        bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        if (entering) {
          if (!EnterNested(node, iter)) break;
          Separate(node);
          // A start attribute is written only when the list does not start at 1; for example, "3."
          // gives <ol start="3">.
          int start = cmark_node_get_list_start(node);
          if (!ordered) {
            out_.append("<ul>\n");
          } else if (start == 1) {
            out_.append("<ol>\n");
          } else {
            out_.append("<ol start=\"").append(std::to_string(start)).append("\">\n");
          }
        } else {
          --nesting_;
          out_.append(ordered ? "</ol>\n" : "</ul>\n");
        }
        break;
      }
      case CMARK_NODE_ITEM:
        if (entering) {
          out_.append("<li>");
        } else {
          while (!out_.empty() && out_.back() == '\n') out_.pop_back();
          out_.append("</li>\n");
        }
        break;
      case CMARK_NODE_PARAGRAPH:
        if (InTightItem(node)) {
          if (entering) Separate(node);
          break;
        }
        if (entering) {
          Separate(node);
          out_.append("<p>");
        } else {
          out_.append("</p>\n");
        }
        break;
      case CMARK_NODE_HEADING: {
        // cmark heading levels run from 1 to 6, each written as one digit; the exit event reuses
        // the array from "h" onward, so level 2 closes with "</h2>".
        char tag[] = "<h0>";
        tag[2] = char('0' + cmark_node_get_heading_level(node));
        if (entering) {
          Separate(node);
          out_.append(tag);
        } else {
          out_.append("</").append(tag + 1).append("\n");
        }
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        Separate(node);
        out_.append("<hr />\n");
        break;
      case CMARK_NODE_CODE_BLOCK: {
        Separate(node);
        out_.append("<pre");
        int length = 0, offset = 0;
        char fence = 0;
        // Only fenced blocks carry info text, so indented code blocks never get a lang attribute.
        if (cmark_node_get_fenced(node, &length, &offset, &fence)) {
          const char* info = cmark_node_get_fence_info(node);
          std::string_view lang = FenceLanguage(info ? info : "");
          if (!lang.empty()) AppendAttr("lang", lang);
        }
        out_.append("><code>");
        AppendEscaped(out_, Literal(node));
        out_.append("</code></pre>\n");
        break;
      }
      case CMARK_NODE_HTML_BLOCK: {
        Separate(node);
        // Trailing newlines are removed here; each branch below ends the block with its own
        // newline.
        std::string_view html = TrimTrailingNewlines(Literal(node));
        if (IsBlockHtml(html)) {
          AppendBlockHtml(html);
        } else {
          out_.append("<p>");
          AppendHtmlAsParagraphText(out_, html);
          out_.append("</p>\n");
        }
        break;
      }
      case CMARK_NODE_TEXT:
        AppendEscaped(out_, Literal(node));
        break;
      // Soft breaks are written as line breaks too, so the source's line ends show on the page.
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out_.append("<br />\n");
        break;
      case CMARK_NODE_CODE:
        out_.append("<code>");
        AppendEscaped(out_, Literal(node));
        out_.append("</code>");
        break;
      case CMARK_NODE_HTML_INLINE: {
        std::string_view html = Literal(node);
        if (!IsScriptTag(html)) out_.append(html);
        break;
      }
      case CMARK_NODE_EMPH:
        if (EmphAroundStrong(node))
          out_.append(entering ? "<strong><em>" : "</em></strong>");
        else
          out_.append(entering ? "<em>" : "</em>");
        break;
      case CMARK_NODE_STRONG:
        if (!StrongInsideEmph(node)) out_.append(entering ? "<strong>" : "</strong>");
        break;
      case CMARK_NODE_LINK:
        if (entering)
          EnterLink(node, iter);
        else
          out_.append("</a>");
        break;
      case CMARK_NODE_IMAGE:
        if (entering) {
          out_.append("<img src=\"");
          AppendEscaped(out_, UrlOf(node));
          out_.append("\" alt=\"");
          // From here until this image's exit event, Visit writes only the escaped text of its
          // description, which fills the alt attribute.
          altDepth_ = 1;
        } else {
          altDepth_ = 0;
          out_.push_back('"');
          if (std::string_view title = TitleOf(node); !title.empty()) AppendAttr("title", title);
          out_.append(" />");
        }
        break;
      default:
        // Extension nodes (tables and strikethrough) have no core type, so they are routed here.
        VisitExtension(node, entering);
        break;
    }
    return true;
  }

  void AppendBlockHtml(std::string_view html) {
    // A closing script tag in raw HTML is turned into a paragraph end.
    constexpr std::string_view kScriptEnd = "</script>";
    std::size_t start = 0;
    // Each "</script>", matched exactly as written, is replaced by "</p>"; for example,
    // "a</script>b" becomes "a</p>b".
    for (std::size_t at; (at = html.find(kScriptEnd, start)) != std::string_view::npos; start = at + kScriptEnd.size()) {
      out_.append(html.substr(start, at - start));
      out_.append("</p>");
    }
    out_.append(html.substr(start));
    out_.push_back('\n');
  }

  void EnterLink(cmark_node* node, cmark_iter* iter) {
    std::string_view url = UrlOf(node);
    out_.append("<a");
    AppendAttr("href", url);
    if (std::string_view title = TitleOf(node); !title.empty()) AppendAttr("title", title);
    out_.push_back('>');
    // An address shown as its own text drops a "mailto:" or "mailto://" prefix.
    cmark_node* child = cmark_node_first_child(node);
    if (child && !cmark_node_next(child) && cmark_node_get_type(child) == CMARK_NODE_TEXT && Literal(child) == url &&
        url.starts_with("mailto:")) {
      std::string_view shown = url.substr(7);
      if (shown.starts_with("//")) shown.remove_prefix(2);
      AppendEscaped(out_, shown);
      cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
      out_.append("</a>");
      dropped_ = node;  // its exit event has been written here
    }
  }

  void VisitExtension(cmark_node* node, bool entering) {
    switch (ExtensionKind(node)) {
      case Ext::Strikethrough:
        out_.append(entering ? "<del>" : "</del>");
        break;
      case Ext::Table:
        if (entering) {
          Separate(node);
          out_.append("<table>\n");
          alignments_ = cmark_gfm_extensions_get_table_alignments(node);
          columns_ = cmark_gfm_extensions_get_table_columns(node);
        } else {
          out_.append("</tbody>\n</table>\n");
          alignments_ = nullptr;
          columns_ = 0;
        }
        break;
      case Ext::TableRow: {
        bool header = cmark_gfm_extensions_get_table_row_is_header(node);
        if (entering) {
          // The column index restarts in each row, so every cell reads its own column's alignment.
          column_ = 0;
          out_.append(header ? "<thead>\n<tr>\n" : "<tr>\n");
        } else {
          // The header row closes thead and opens tbody; the table's exit event closes that tbody.
          out_.append(header ? "</tr>\n</thead>\n\n<tbody>\n" : "</tr>\n");
        }
        break;
      }
      case Ext::TableCell:
        if (entering) {
          // A cell beyond the recorded column count, or a table with no alignments, gets a plain
          // <td>.
          char align = alignments_ && column_ < columns_ ? char(alignments_[column_]) : 0;
          switch (align) {
            case 'l': out_.append("<td align=\"left\">"); break;
            case 'r': out_.append("<td align=\"right\">"); break;
            case 'c': out_.append("<td align=\"center\">"); break;
            default: out_.append("<td>"); break;
          }
        } else {
          out_.append("</td>\n");
          ++column_;
        }
        break;
      case Ext::Unknown:
        break;
    }
  }

  std::string& out_;
  int nesting_ = 0;
  int altDepth_ = 0;
  // Only one node is held at a time, because each reset jumps straight to that node's exit event.
  cmark_node* dropped_ = nullptr;  // a node whose exit event is to be skipped
  const std::uint8_t* alignments_ = nullptr;
  unsigned columns_ = 0;
  unsigned column_ = 0;
};

}  // namespace

// A fresh writer is made for each call, so no nesting, image or table state carries over between
// documents.
void RenderBody(cmark_node* root, std::string& out) { BodyWriter(out).Write(root); }

}  // namespace g::markdown
