local Instance = {}
Instance.__index = Instance
function Instance:move(dx, dy)
    self.x = self.x + dx
    self.y = self.y + dy
end
local instances = {}
for i = 1, 1000 do instances[i] = setmetatable({x = 0, y = 0}, Instance) end
local step = 0
while step < 27000 do
    for _, inst in ipairs(instances) do inst:move(1, 2) end
    step = step + 1
end
