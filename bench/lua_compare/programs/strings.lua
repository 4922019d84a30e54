local n = 0
local k = 0
while k < 120000 do
    local s = ""
    local i = 0
    while i < 100 do
        s = s .. "ab"
        i = i + 1
    end
    local t = s .. "c"
    i = 1
    while i <= #s do
        if string.sub(s, i, i) == "a" then n = n + 1 end
        i = i + 1
    end
    if t > s then n = n + 1 end
    k = k + 1
end
