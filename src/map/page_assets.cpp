#include "map/page_assets.h"

#include <cstdint>

#include "map/html_text.h"
#include "record/image_digest.h"

namespace zorvane::map {

const char* const page_style = R"css(
:root{--other:#c9cdd3;--zeros:#ffffff;--ones:#f2c230;--unreadable:#c0182b;--header:#14213d;
--boot:#2a9d3f;--main:#2667b8;--rest:#8a5cc2;--differs:#ff6a00;--ink:#1b1b1b}
body{font:14px/1.4 system-ui,sans-serif;color:var(--ink);margin:1.5em;max-width:1400px}
h1{font-size:1.4em;margin:.2em 0}h2{font-size:1.1em;margin:1.4em 0 .3em;word-break:break-all}
.meta{color:#555;margin:.2em 0 .5em}
svg.band{display:block;width:100%;height:46px;margin:.2em 0}
svg.layout{display:block;width:100%;height:30px}
.f-other{fill:var(--other)}.f-zeros{fill:var(--zeros)}.f-ones{fill:var(--ones)}
.f-unreadable{fill:var(--unreadable)}.p-header{fill:var(--header)}.p-boot{fill:var(--boot)}
.p-main{fill:var(--main)}.p-rest{fill:var(--rest)}.tick{fill:var(--ink)}
.frame{fill:none;stroke:#777;stroke-width:1;vector-effect:non-scaling-stroke}
.hit{fill:transparent}.mark:hover .hit,.mark:focus .hit,.mark.shown .hit{fill:rgba(255,106,0,.35)}
.differs{fill:var(--differs)}.differs-part{fill:none;stroke:var(--differs);stroke-width:3;
vector-effect:non-scaling-stroke}.unread-part{fill:none;stroke:var(--unreadable);stroke-width:3;
vector-effect:non-scaling-stroke;stroke-dasharray:4 2}
.scale{display:flex;justify-content:space-between;color:#555;font-size:12px}
table{border-collapse:collapse;margin:.4em 0 1em;font-size:13px}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}th{background:#eee}
tr:target,tr.shown{background:#ffe7c2}
.legend{display:flex;flex-wrap:wrap;gap:.3em 1.2em;margin:.6em 0;padding:0;list-style:none}
.legend svg{width:14px;height:14px;vertical-align:-2px;margin-right:.3em}
.legend .frame{stroke:#777}
#detail{position:fixed;right:1em;bottom:1em;max-width:32em;max-height:45vh;overflow:hidden;pointer-events:none;
background:#fff;border:1px solid #999;box-shadow:0 2px 8px rgba(0,0,0,.25);padding:.5em .8em;
font-size:12px}#detail dt{font-weight:600}#detail dd{margin:0 0 .2em 1em;word-break:break-all}
.pair{border-top:1px solid #ccc;padding-top:.4em}.side{color:#555;font-size:12px}
.note{color:#555}
@media print{#detail{display:none}body{margin:0;max-width:none}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}section,svg{break-inside:avoid}}
)css";

const char* const page_script = R"js(
(function(){
"use strict";
var el=document.getElementById("zorvane-records");if(!el)return;
var records=JSON.parse(el.textContent),images=[],input=-1,pairs=[];
records.forEach(function(r){
if(r.type==="begin"){input++;images[input]=[];}
else if(r.type==="image"&&input>=0){images[input].push(r);}
else if(r.type==="pair"||r.type==="only"){pairs.push(r);}
});
function recordOf(node){
var p=node.getAttribute("data-pair");if(p!==null)return pairs[+p];
var i=node.getAttribute("data-i"),j=node.getAttribute("data-j");
return i!==null&&images[+i]?images[+i][+j]:undefined;}
document.querySelectorAll("td.sha").forEach(function(td){
var r=recordOf(td);if(r&&typeof r.sha256==="string")td.textContent=r.sha256;});
var panel=document.getElementById("detail"),shown=null;
function show(node){
var r=recordOf(node)||{image:node.getAttribute("aria-label")};if(!panel||!r.image&&!r.type)return;
if(shown)shown.classList.remove("shown");shown=node;node.classList.add("shown");
panel.textContent="";var dl=document.createElement("dl");
Object.keys(r).forEach(function(k){
var v=r[k];var dt=document.createElement("dt"),dd=document.createElement("dd");
dt.textContent=k;dd.textContent=(v!==null&&typeof v==="object")?JSON.stringify(v):String(v);
dl.appendChild(dt);dl.appendChild(dd);});
panel.appendChild(dl);panel.hidden=false;}
function hide(){if(shown)shown.classList.remove("shown");shown=null;}
document.querySelectorAll(".mark").forEach(function(m){
m.addEventListener("mouseenter",function(){show(m);});
m.addEventListener("focus",function(){show(m);});
m.addEventListener("mouseleave",hide);m.addEventListener("blur",hide);});
document.addEventListener("keydown",function(e){if(e.key==="Escape"&&panel){panel.hidden=true;hide();}});
})();
)js";

namespace {

// 'sha256-<base64>' for the policy.
std::string source_digest(const char* text) {
    sha256_digest digest;
    const std::string_view bytes(text);
    digest.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const sha256_bytes sum = digest.finish();
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "'sha256-";
    for (std::size_t i = 0; i < sum.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{sum[i]} << 16) |
                                (i + 1 < sum.size() ? std::uint32_t{sum[i + 1]} << 8 : 0) |
                                (i + 2 < sum.size() ? std::uint32_t{sum[i + 2]} : 0);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < sum.size() ? alphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < sum.size() ? alphabet[n & 63] : '=');
    }
    out += "'";
    return out;
}

}  // namespace

std::string page_head(const std::string& title) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src ";
    out += source_digest(page_style);
    out += "; script-src ";
    out += source_digest(page_script);
    out += "; base-uri 'none'; form-action 'none'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_escaped(out, title);
    out += "</title>\n<style>";
    out += page_style;
    out += "</style>\n</head>\n<body>\n";
    return out;
}

std::string page_tail(const std::string& records) {
    std::string out =
        "<div id=\"detail\" role=\"status\" aria-live=\"polite\" hidden></div>\n"
        "<script type=\"application/json\" id=\"zorvane-records\">[\n";
    bool first = true;
    for (std::size_t at = 0; at < records.size();) {
        std::size_t end = records.find('\n', at);
        if (end == std::string::npos) end = records.size();
        if (!first) out += ",\n";
        first = false;
        append_script_json(out, std::string_view(records).substr(at, end - at));
        at = end + 1;
    }
    out += "\n]</script>\n<script>";
    out += page_script;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace zorvane::map
