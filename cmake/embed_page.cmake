# Puts a self-contained HTML page (inline style and script) into the program at build time.
#
# Included, it defines tollard_embed_page(VARIABLE HTML SYMBOL): a build rule that turns HTML
# into a C++ source in the build folder and sets VARIABLE to that source's path. The source
# defines
#   extern const unsigned char SYMBOL_html[];  the page's bytes (no terminating zero)
#   extern const std::size_t SYMBOL_html_size;
#   extern const char SYMBOL_csp[];            the Content-Security-Policy that fits it
# The page is a byte array, not a string literal, so that no byte of it (a quote, a ")"",
# a backslash) can end or bend the literal; its line ends are LF, whatever the checkout's.
# The policy admits exactly the page's own <style> and <script> by their SHA-256, and the
# placeholder @TOLLARD_PAGE_CSP@ in the page (its meta tag) receives it as well. The rule is
# a cmake -P run of this file, so it works with every generator; the processed page is also
# written beside the source (SYMBOL.html), for the tests of the page alone.
#
# Run as a script: cmake -DINPUT=page.html -DOUTPUT=page.cpp -DPAGE=page.html -DSYMBOL=name -P embed_page.cmake

set(TOLLARD_EMBED_PAGE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tollard_embed_page variable html symbol)
  get_filename_component(html ${html} ABSOLUTE)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(source ${folder}/${symbol}.cpp)
  set(page ${folder}/${symbol}.html)
  add_custom_command(
    OUTPUT ${source} ${page}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${html} -DOUTPUT=${source} -DPAGE=${page} -DSYMBOL=${symbol}
            -P ${TOLLARD_EMBED_PAGE_SCRIPT}
    DEPENDS ${html} ${TOLLARD_EMBED_PAGE_SCRIPT}
    COMMENT "Embedding ${html}"
    VERBATIM)
  set(${variable} ${source} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

# The standard base64 of the bytes whose hexadecimal digits are hex.
function(hex_to_base64 hex variable)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 6 group)
    string(LENGTH "${group}" digits)
    math(EXPR bytes "${digits} / 2")
    math(EXPR shift "(3 - ${bytes}) * 8")
    math(EXPR value "0x${group} << ${shift}")
    math(EXPR characters "${bytes} + 1")
    foreach(index RANGE 0 3)
      if(index LESS characters)
        math(EXPR sextet "(${value} >> (18 - 6 * ${index})) & 63")
        string(SUBSTRING "${alphabet}" ${sextet} 1 character)
        string(APPEND result "${character}")
      else()
        string(APPEND result "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${variable} "${result}" PARENT_SCOPE)
endfunction()

# The CSP source expression 'sha256-...' of the text between <tag> and </tag> in page.
function(element_hash page tag variable)
  string(FIND "${page}" "<${tag}>" open)
  string(FIND "${page}" "</${tag}>" close)
  if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
    message(FATAL_ERROR "${INPUT}: the page needs one <${tag}> element, written \"<${tag}>\"")
  endif()
  string(LENGTH "<${tag}>" tag_length)
  math(EXPR start "${open} + ${tag_length}")
  math(EXPR length "${close} - ${start}")
  string(SUBSTRING "${page}" ${start} ${length} content)
  string(SHA256 digest "${content}")
  hex_to_base64(${digest} encoded)
  set(${variable} "'sha256-${encoded}'" PARENT_SCOPE)
endfunction()

file(READ ${INPUT} page)
# CMake reads a line end CR LF as LF, so that a checkout with CR LF line ends serves the same
# page; a string ends at a zero byte, though, and a page with one would be cut short silently.
file(READ ${INPUT} input_hex HEX)
string(REGEX MATCHALL "[0-9a-f][0-9a-f]" input_bytes "${input_hex}")
list(LENGTH input_bytes input_size)
list(FILTER input_bytes INCLUDE REGEX "^0d$")
list(LENGTH input_bytes carriage_returns)
string(LENGTH "${page}" page_size)
math(EXPR expected_size "${input_size} - ${carriage_returns}")
if(NOT page_size EQUAL expected_size)
  message(FATAL_ERROR "${INPUT}: a zero byte (or an unreadable byte) at ${page_size} of ${input_size}")
endif()
element_hash("${page}" style style_hash)
element_hash("${page}" script script_hash)
# The page reads only its own origin's API; nothing else may load, submit or frame it.
set(csp "default-src 'none'; script-src ${script_hash}; style-src ${style_hash}; connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'")
string(REPLACE "@TOLLARD_PAGE_CSP@" "${csp}" page "${page}")
file(WRITE ${PAGE} "${page}")

file(READ ${PAGE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
get_filename_component(input_name ${INPUT} NAME)
# frame-ancestors counts only in a header: the server sends the policy with it.
file(WRITE ${OUTPUT}
"// Made by cmake/embed_page.cmake from ${input_name} at build time: edit that file instead.
#include <cstddef>

extern const unsigned char ${SYMBOL}_html[];
extern const std::size_t ${SYMBOL}_html_size;
extern const char ${SYMBOL}_csp[];

const unsigned char ${SYMBOL}_html[] = {
${bytes}
};
const std::size_t ${SYMBOL}_html_size = sizeof ${SYMBOL}_html;
const char ${SYMBOL}_csp[] = \"${csp}; frame-ancestors 'none'\";
")
