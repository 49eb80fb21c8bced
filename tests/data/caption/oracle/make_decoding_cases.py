#!/usr/bin/env python3
"""Builds tests/data/caption/decoding_cases.jsonl: byte strings encoded with
iconv (plus hand-made malformed ones), each decoded by headless Chromium's
TextDecoder(name, {fatal: true}), the reference decoder.

  ./make_decoding_cases.py > ../decoding_cases.jsonl   (needs iconv and
  chromium-headless-shell; run offline, commit the output)
"""
import json
import os
import subprocess
import tempfile

SAMPLES = {
    "Shift_JIS": ("SHIFT_JIS", "字幕のテスト、半角ｶﾅ。"),
    "EUC-JP": ("EUC-JP", "字幕のテスト、半角ｶﾅ。"),
    "ISO-2022-JP": ("ISO-2022-JP", "字幕のテスト。"),
    "EUC-KR": ("EUC-KR", "안녕하세요, 자막입니다."),
    "gb18030": ("GB18030", "字幕测试€😀"),
    "GBK": ("GBK", "字幕测试"),
    "Big5": ("BIG5", "字幕測試。"),
    "windows-1251": ("WINDOWS-1251", "Привет, субтитры!"),
    "windows-1252": ("WINDOWS-1252", "Café “crème” – 5€"),
    "ISO-8859-2": ("ISO-8859-2", "Łódź żółć"),
    "KOI8-R": ("KOI8-R", "Привет"),
}

# Malformed or edge inputs, given as hex. Big5 88 62 is left out: this
# Chromium answers it with a lone surrogate, which no conforming decoder gives.
EDGES = [
    ("Shift_JIS", "8140"), ("Shift_JIS", "81"), ("Shift_JIS", "a0"), ("Shift_JIS", "8120"),
    ("Shift_JIS", "80"), ("Shift_JIS", "41808140"), ("Shift_JIS", "8180"), ("Shift_JIS", "fd"), ("Shift_JIS", "5c7e"), ("Shift_JIS", "f040"),
    ("EUC-JP", "a4"), ("EUC-JP", "8ea1"), ("EUC-JP", "8fb0a1"), ("EUC-JP", "a1a1"),
    ("ISO-2022-JP", "1b2442"), ("ISO-2022-JP", "1b244224221b2842"), ("ISO-2022-JP", "1b2849"),
    ("ISO-2022-JP", "1b28494141"), ("ISO-2022-JP", "0e"), ("ISO-2022-JP", "1b2441"),
    ("EUC-KR", "b0a1"), ("EUC-KR", "b0"), ("EUC-KR", "8141"), ("EUC-KR", "c9a1"), ("EUC-KR", "ff"),
    ("gb18030", "81308130"), ("gb18030", "8130"), ("gb18030", "80"), ("gb18030", "418081308130"), ("gb18030", "8180"), ("gb18030", "ff"),
    ("gb18030", "a2e3"), ("gb18030", "fe51"), ("gb18030", "84318730"),
    ("GBK", "80"), ("Big5", "a140"), ("Big5", "a1"), ("Big5", "80"),
    ("Big5", "c8a4"), ("Big5", "f9fe"),
    ("windows-1253", "aa"), ("windows-1252", "81"), ("windows-1252", "80"),
    ("ISO-8859-8", "a1"), ("windows-874", "db"), ("UTF-16LE", "41"), ("UTF-16LE", "00d8"),
    ("UTF-16LE", "3dd800de"), ("UTF-16BE", "dc00"), ("UTF-8", "eda080"), ("UTF-8", "c0af"),
    ("UTF-8", "f4908080"),
]


def iconv(data, charset):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", charset], input=data.encode(),
                          capture_output=True, check=True).stdout


cases = [(name, iconv(text, cs).hex()) for name, (cs, text) in SAMPLES.items()] + EDGES

page = """<html><body><pre id="out"></pre><script>
const cases = %s;
const rows = cases.map(([name, hex]) => {
  const bytes = new Uint8Array(hex.match(/../g) ? hex.match(/../g).map(h => parseInt(h, 16)) : []);
  try {
    const text = new TextDecoder(name, {fatal: true}).decode(bytes);
    return {encoding: name, bytes: hex, text: Array.from(text).map(c => c.codePointAt(0))};
  } catch (e) {
    return {encoding: name, bytes: hex, error: true};
  }
});
document.getElementById("out").textContent = rows.map(r => JSON.stringify(r)).join("\\n");
</script></body></html>""" % json.dumps(cases)

with tempfile.TemporaryDirectory() as tmp:
    html = os.path.join(tmp, "cases.html")
    with open(html, "w", encoding="utf-8") as f:
        f.write(page)
    dom = subprocess.run(
        ["chromium-headless-shell", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + os.path.join(tmp, "profile"), "--dump-dom", "file://" + html],
        capture_output=True, check=True, text=True, timeout=60).stdout
body = dom.split('<pre id="out">', 1)[1].split("</pre>", 1)[0]
print(body.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"))
