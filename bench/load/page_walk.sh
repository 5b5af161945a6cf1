# Sourced by the page load scripts: wrk scripts that spread a page's load over its seeded rows
# (pages_db seed: articles a001..a200, catalogs c01..c10), and a wrk latency in milliseconds.

# Writes FILE: a wrk script whose n-th request gets the address FORMAT % ((n % COUNT) + 1).
write_walk() {  # file format count
  cat >"$1" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", string.format("$2", (n % $3) + 1))
end
LUA
}

# Writes DIR/walk.lua (the article idents, one per request) and DIR/catalogs.lua (each catalog's
# second page in turn).
write_page_walks() {  # dir
  write_walk "$1/walk.lua" "/article/a%03d" 200
  write_walk "$1/catalogs.lua" "/catalog/c%02d?p=2" 10
}

# A latency as wrk prints it (850.00us, 12.3ms, 1.2s) in milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) printf "%.2f", v/1000; else if (v ~ /ms$/) printf "%.2f", v+0; else if (v ~ /s$/) printf "%.2f", v*1000; else print v }'; }
