# Sourced by the page load scripts: wrk scripts that spread a page's load over its seeded rows
# (pages_db seed: articles a001..a200, catalogs c01..c10), and a wrk latency in milliseconds.

# Writes DIR/walk.lua (the article idents, one per request) and DIR/catalogs.lua (each catalog's
# second page in turn).
write_page_walks() {  # dir
  cat >"$1/walk.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", string.format("/article/a%03d", (n % 200) + 1))
end
LUA
  cat >"$1/catalogs.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", string.format("/catalog/c%02d?p=2", (n % 10) + 1))
end
LUA
}

# A latency as wrk prints it (850.00us, 12.3ms, 1.2s) in milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) printf "%.2f", v/1000; else if (v ~ /ms$/) printf "%.2f", v+0; else if (v ~ /s$/) printf "%.2f", v*1000; else print v }'; }
