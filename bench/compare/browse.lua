-- wrk script: every request is one SOAP Browse of the ContentDirectory.
--   wrk -s browse.lua <control URL> -- <object id> <flag> <start> <count>
-- flag: BrowseDirectChildren or BrowseMetadata.
local function escape(text)
  return (text:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"))
end

function init(args)
  local id, flag, start, count = args[1], args[2] or "BrowseDirectChildren", args[3] or "0", args[4] or "0"
  wrk.method = "POST"
  wrk.headers["Content-Type"] = 'text/xml; charset="utf-8"'
  wrk.headers["SOAPACTION"] = '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'
  wrk.body = '<?xml version="1.0" encoding="utf-8"?>' ..
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' ..
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' ..
    '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">' ..
    '<ObjectID>' .. escape(id) .. '</ObjectID><BrowseFlag>' .. flag .. '</BrowseFlag>' ..
    '<Filter>*</Filter><StartingIndex>' .. start .. '</StartingIndex>' ..
    '<RequestedCount>' .. count .. '</RequestedCount><SortCriteria></SortCriteria>' ..
    '</u:Browse></s:Body></s:Envelope>'
end

function done(summary, latency, requests)
  io.write(string.format("KR_RESULT requests=%d seconds=%.3f errors=%d non2xx=%d\n",
    summary.requests, summary.duration / 1e6,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
