-- A plain GET on every kept-alive connection; prints the run's figures as one tab-separated line.
function done(summary, latency, requests)
  io.write(string.format("@wrk\trequests\t%d\tfailed\t%d\tp50_us\t%d\tp99_us\t%d\terrors\t%d\n",
    summary.requests, summary.errors.status, latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status + summary.errors.timeout))
end
