// A request body for Beast's parser that keeps at most its cap and drops, but counts as read, what
// comes past it. A client that sends a little too much still gets its 413 once the body has ended,
// with no more than the cap held for it; how much more is read at all is the parser's body limit.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace multisoap::exthost {

struct CappedBody {
  struct value_type {
    std::string bytes;
    std::size_t cap = 0;
    bool overflowed = false;  // bytes past the cap came and were dropped
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& error) {
      if (length && *length <= body_.cap) body_.bytes.reserve(static_cast<std::size_t>(*length));
      error = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& error) {
      std::size_t taken = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        const std::size_t room = body_.cap - std::min(body_.cap, body_.bytes.size());
        const std::size_t kept = std::min(room, buffer.size());
        body_.bytes.append(static_cast<const char*>(buffer.data()), kept);
        if (kept < buffer.size()) body_.overflowed = true;
        taken += buffer.size();
      }
      error = {};
      return taken;
    }

    void finish(boost::system::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace multisoap::exthost
