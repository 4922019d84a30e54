-- The sprite scene in LOVE: QV_N copies of a 32 x 32 alpha sprite, QV_MODE fixed or moving, drawn with
-- love.graphics.draw (QV_LOVE=draw) or a SpriteBatch (QV_LOVE=batch); prints milliseconds per frame.
local n = tonumber(os.getenv("QV_N") or "1000")
local moving = os.getenv("QV_MODE") == "moving"
local batch = os.getenv("QV_LOVE") == "batch"
local frames = tonumber(os.getenv("QV_FRAMES") or "100")
local warm = tonumber(os.getenv("QV_WARM") or "20")
local image, sprites, xs, ys

function love.load()
    love.graphics.setDefaultFilter("nearest", "nearest")
    -- The image lies outside the game folder, where love.filesystem does not look.
    local file = assert(io.open(os.getenv("QV_IMAGE"), "rb"))
    local bytes = file:read("*a")
    file:close()
    image = love.graphics.newImage(love.image.newImageData(love.filesystem.newFileData(bytes, "box.png")))
    xs, ys = {}, {}
    math.randomseed(1)
    for i = 1, n do
        xs[i] = math.random(0, 768)
        ys[i] = math.random(0, 568)
    end
    if batch then
        sprites = love.graphics.newSpriteBatch(image, math.max(n, 1), moving and "stream" or "static")
        if not moving then
            for i = 1, n do sprites:add(xs[i], ys[i]) end
        end
    end
end

function love.draw()
    if batch then
        if moving then
            sprites:clear()
            for i = 1, n do sprites:add(math.random(0, 768), math.random(0, 568)) end
        end
        love.graphics.draw(sprites)
    elseif moving then
        for i = 1, n do love.graphics.draw(image, math.random(0, 768), math.random(0, 568)) end
    else
        for i = 1, n do love.graphics.draw(image, xs[i], ys[i]) end
    end
end

-- The default loop less its sleep, timed from frame warm to frame warm + frames.
function love.run()
    love.load()
    local frame, t0 = 0, 0
    return function()
        love.event.pump()
        for name, a, b, c, d, e, f in love.event.poll() do
            if name == "quit" then return 0 end
            love.handlers[name](a, b, c, d, e, f)
        end
        if frame == warm then t0 = love.timer.getTime() end
        love.graphics.origin()
        love.graphics.clear(0.2, 0.2, 0.2)
        love.draw()
        love.graphics.present()
        frame = frame + 1
        if frame == warm + frames then
            print(string.format("ms_per_frame %.4f", (love.timer.getTime() - t0) * 1000 / frames))
            return 0
        end
    end
end
