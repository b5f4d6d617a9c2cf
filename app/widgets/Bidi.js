.pragma library

// Text written by others inside a sentence of ours, isolated (FIRST STRONG ISOLATE … POP
// DIRECTIONAL ISOLATE) so that its direction, right-to-left overrides included, stays inside
// it and cannot reorder the words around it. A stray POP DIRECTIONAL ISOLATE in the text would
// close the isolate early; it is dropped.
function isolate(text) {
    const source = text === undefined || text === null ? "" : String(text);
    let open = 0;
    let kept = "";
    for (const c of source) {
        if (c === "\u2066" || c === "\u2067" || c === "\u2068") {
            ++open;
        } else if (c === "\u2069") {
            if (open === 0)
                continue;
            --open;
        }
        kept += c;
    }
    return "\u2068" + kept + "\u2069";
}
