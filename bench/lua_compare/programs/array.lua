local rep = 0
while rep < 32 do
    local a = {}
    local r = 0
    while r < 1000 do
        local row = {}
        a[r] = row
        local c = 0
        while c < 1000 do
            row[c] = r + c
            c = c + 1
        end
        r = r + 1
    end
    local s = 0
    r = 0
    while r < 1000 do
        local c = 0
        while c < 1000 do
            s = s + a[r][c]
            c = c + 1
        end
        r = r + 1
    end
    rep = rep + 1
end
