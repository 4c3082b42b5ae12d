-- wrk script for plain GETs: only the closing line that side_by_side.sh reads.
function done(summary, latency, requests)
  io.write(string.format("KR_RESULT requests=%d seconds=%.3f errors=%d non2xx=%d\n",
    summary.requests, summary.duration / 1e6,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
