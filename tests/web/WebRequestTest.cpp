// The request wrapper: form bodies, cookies and server variables as the control block gives them.
#include <gtest/gtest.h>

#include "extension/web/HostErrors.h"
#include "extension/web/WebRequest.h"
#include "tests/web/FakeControlBlock.h"

namespace multisoap::test {
namespace {

TEST(DecodeFormBody, DecodesLikeABrowserSubmits) {
  struct Case {
    const char* name;
    std::string body;
    FormFields expected;
  };
  // The pairs keep the order of the body, so b before a is part of the expectation. In the
  // surrogate row, ED allows a second byte up to 9F only; A0 is above that, so ED, A0 and 80 each
  // become one U+FFFD, three in all.
  const Case cases[] = {
      {"plain pairs in order", "b=2&a=1", {{"b", "2"}, {"a", "1"}}},
      {"plus is a blank", "t=a+b", {{"t", "a b"}}},
      {"percent escapes", "t=%26%3D%2B%25%0D%0A", {{"t", "&=+%\r\n"}}},
      {"utf-8 text", "t=caf%C3%A9+%E2%82%AC", {{"t", "café €"}}},
      {"invalid utf-8 becomes U+FFFD", "t=a%FFb%C3", {{"t", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}}},
      {"surrogate encoded in utf-8 refused", "t=%ED%A0%80", {{"t", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"broken escape stays", "t=100%&u=%zz%4", {{"t", "100%"}, {"u", "%zz%4"}}},
      {"empty value and missing equals", "a=&b", {{"a", ""}, {"b", ""}}},
      {"empty pairs skipped", "&&a=1&&", {{"a", "1"}}},
      {"escaped names", "Web%45dit1=x", {{"WebEdit1", "x"}}},
      {"empty body", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web_request_detail::decodeFormBody(c.body), c.expected);
  }
}

TEST(FindCookie, PicksTheNamedCookie) {
  using web_request_detail::findCookie;
  // The whole name must match, so XMSSESSION is passed over although it ends in the wanted name.
  // An empty value still counts as found: value_or gives "" for it, and "-" would show that the
  // cookie is missing.
  EXPECT_EQ(findCookie("a=1; MSSESSION=abc; b=2", "MSSESSION").value_or("-"), "abc");
  EXPECT_EQ(findCookie("XMSSESSION=no;MSSESSION=yes", "MSSESSION").value_or("-"), "yes");
  EXPECT_EQ(findCookie("MSSESSION=\"quoted\"", "MSSESSION").value_or("-"), "quoted");
  EXPECT_EQ(findCookie("MSSESSION=", "MSSESSION").value_or("-"), "");
  EXPECT_FALSE(findCookie("a=1; b=2", "MSSESSION"));
  EXPECT_FALSE(findCookie("", "MSSESSION"));
}

TEST(FindCookie, CountsEveryCookieOfTheNameAndNoOther) {
  using web_request_detail::countCookies;
  EXPECT_EQ(countCookies("MSSESSION=a; b=1; MSSESSION=c", "MSSESSION"), 2u);
  EXPECT_EQ(countCookies("MSSESSION=a;MSSESSION=a", "MSSESSION"), 2u);  // the same value twice, still two
  // Only the last cookie counts: the first has a longer name and the second differs in case.
  EXPECT_EQ(countCookies("XMSSESSION=a; mssession=b; MSSESSION=c", "MSSESSION"), 1u);
  EXPECT_EQ(countCookies("a=1", "MSSESSION"), 0u);
}

TEST(WebRequest, ReadsTheBodyThroughReadClientInPieces) {
  // Each %C3%A9 takes six bytes in the body and decodes to the two bytes of one character, so 2000
  // of them make a body of 12009 bytes and a value of 4000.
  std::string body = "WebEdit1=";
  for (int i = 0; i < 2000; ++i) body += "%C3%A9";
  // Pieces of 1 or 7 bytes do not line up with the six-byte escapes, so an escape is split between
  // reads and must still decode as one.
  for (std::size_t chunk : {0u, 1u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    FakeControlBlock block("/EXEC", "POST");
    block.setFormBody(body, chunk);
    const FormFields fields = TWebRequest(block.ecb()).formFields();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].second.size(), 4000u);
  }
}

TEST(WebRequest, RefusesBodiesTooLargeOrIncomplete) {
  {
    FakeControlBlock block("/EXEC", "POST");
    // One byte over the limit is the smallest body that has to be refused.
    block.setFormBody(std::string(TWebRequest::kMaxFormBody + 1, 'a'));
    // EXPECT_THROW would check only the type; catching the error here gives access to its status.
    // FAIL leaves the test if nothing was thrown.
    try {
      TWebRequest(block.ecb()).formFields();
      FAIL() << "no error";
    } catch (const EHostError& error) {
      EXPECT_EQ(error.status(), 413);
    }
  }
  {
    FakeControlBlock block("/EXEC", "POST");
    block.setFormBody("a=1", 1);
    // Three bytes are there and ten are announced, so the read ends seven short and must throw
    // rather than give the fields of a partial form.
    block.ecb().cbTotalBytes = 10;  // the client announced more than it sends
    EXPECT_THROW(TWebRequest(block.ecb()).formFields(), EHostError);
  }
}

TEST(WebRequest, OnlyUrlEncodedPostsHaveFields) {
  FakeControlBlock get("/EXEC");
  EXPECT_TRUE(TWebRequest(get.ecb()).formFields().empty());
  FakeControlBlock multipart("/EXEC", "POST");
  multipart.setFormBody("a=1");
  // The body would decode to one field, as in the last case below; the content type alone makes
  // the list empty, without an error.
  multipart.ecb().lpszContentType = "multipart/form-data; boundary=x";
  EXPECT_TRUE(TWebRequest(multipart.ecb()).formFields().empty());
  FakeControlBlock charset("/EXEC", "POST");
  charset.setFormBody("a=1");
  // The media type matches in any letter case, and the parameter after the semicolon does not
  // prevent the match.
  charset.ecb().lpszContentType = "Application/X-WWW-Form-Urlencoded; charset=UTF-8";
  EXPECT_EQ(TWebRequest(charset.ecb()).formFields().size(), 1u);
}

TEST(WebRequest, ServerVariablesLongerThanTheFirstBuffer) {
  FakeControlBlock block("/start");
  block.variables["HTTP_USER_AGENT"] = std::string(5000, 'x');
  const TWebRequest request(block.ecb());
  EXPECT_EQ(request.userAgent().size(), 5000u);
  // A variable that is not there gives no value, while one that is there but empty gives an empty
  // string.
  EXPECT_FALSE(request.serverVariable("HTTP_NOT_SENT"));
  EXPECT_TRUE(request.serverVariable("QUERY_STRING"));
  EXPECT_EQ(request.serverVariable("QUERY_STRING").value(), "");
}

}  // namespace
}  // namespace multisoap::test
