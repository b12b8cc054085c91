-- SPDX-License-Identifier: MIT
-- Paper has no links: each link to another page prints its address after
-- its words, as a path in the project's folder (the sheets sit in docs/).
-- A link to a heading of the same sheet needs none: its words name it.
function Link(link)
    local target = link.target
    if target:sub(1, 1) == "#" then
        return link
    end
    local address = target
    if not target:match("^%a+://") then
        if target:sub(1, 3) == "../" then
            address = target:sub(4)
        else
            address = "docs/" .. target
        end
    end
    return {link, pandoc.Str(" ("), pandoc.Code(address), pandoc.Str(")")}
end
