-- Each wrk thread has one kept-alive connection and is one browser user pressing "GetValue" in the
-- first section, with a session of its own started before the run. The sessions file has one line
-- per user: its Cookie header value, a space, and its page number.
local sessions = {}
local threads = {}

function setup(thread)
  if #sessions == 0 then
    for line in io.lines(os.getenv("MULTISOAP_WRK_SESSIONS")) do sessions[#sessions + 1] = line end
  end
  threads[#threads + 1] = thread
  local cookie, page = sessions[#threads]:match("^(.+) (%d+)$")
  thread:set("cookie", cookie)
  thread:set("page", page)
  thread:set("failures", 0)
end

local agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36"

function request()
  local body = "msButton=WebButton1&msWidth=1280&msHeight=720&msPage=" .. page .. "&WebEdit1=&WebEdit2=&WebEdit3="
  return wrk.format("POST", wrk.path, {
    ["Cookie"] = cookie,
    ["User-Agent"] = agent,
    ["Content-Type"] = "application/x-www-form-urlencoded",
  }, body)
end

-- The page names the number the next press must carry; an answer without it is a failed press.
function response(status, headers, body)
  local next = body:match('name="msPage" value="(%d+)"')
  if status == 200 and next and not body:find("data-ms-alert", 1, true) then
    page = next
  else
    failures = failures + 1
  end
end

function done(summary, latency, requests)
  local failed = 0
  for _, thread in ipairs(threads) do failed = failed + thread:get("failures") end
  io.write(string.format("@wrk\trequests\t%d\tfailed\t%d\tp50_us\t%d\tp99_us\t%d\terrors\t%d\n",
    summary.requests, failed, latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status + summary.errors.timeout))
end
