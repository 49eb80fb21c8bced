# Writes number_texts.jsonl: how Rust's str::parse reads texts as f64, u32 and
# i64 (the conversions the value readers are specified by). Needs rustc;
# rerun it to regenerate. Each line: text, then f64 (hex bits, "nan" or
# null), u32 and i64 (decimal text or null).
import json, os, random, subprocess, tempfile
random.seed(104)
texts = [
    "", "+", "-", ".", "0", "-0", "+0", "007", "1.5", "-0.25", "1.", ".5", "-.5", "+.5",
    "1e3", "1E3", "1e+3", "1e-3", "1e", "e3", "1.e3", ".e3", "1e3.5", "1.5.2",
    "inf", "-inf", "+inf", "Inf", "INF", "infinity", "Infinity", "-INFINITY", "infin",
    "nan", "NaN", "-nan", "+NAN", "nan(1)", "nanx", "0x10", "1_000", " 1", "1 ", "1,5",
    "+-1", "-+1", "--1", "1-", "4294967295", "4294967296", "+4294967295", "-1",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "1e308", "1.8e308", "1e309", "-1e400", "1e-320", "4.9e-324",
    "2e-324", "1e-400", "0.1", "0.30000000000000004", "2.5s", "50%", "1e99999999999999999999",
    "1e-99999999999999999999", "0e99999999999", "00000000000000000000000000001",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "9007199254740993",
    "0.000000000000000000000000000000000000000000001e45",
]
alphabet = "0123456789+-.eE"
for _ in range(400):
    texts.append("".join(random.choice(alphabet) for _ in range(random.randint(1, 8))))
for _ in range(100):
    digits = "".join(random.choice("0123456789") for _ in range(random.randint(1, 25)))
    point = random.randint(0, len(digits))
    texts.append(random.choice(["", "-", "+"]) + digits[:point] + random.choice([".", ""]) + digits[point:]
                 + random.choice(["", "e" + str(random.randint(-330, 330))]))
texts = list(dict.fromkeys(texts))

rust = r'''
use std::io::{self, BufRead, Write};
fn hexdecode(s: &str) -> String {
    let b: Vec<u8> = (0..s.len()).step_by(2).map(|i| u8::from_str_radix(&s[i..i + 2], 16).unwrap()).collect();
    String::from_utf8(b).unwrap()
}
fn main() {
    let out = io::stdout();
    let mut out = out.lock();
    for line in io::stdin().lock().lines() {
        let t = hexdecode(&line.unwrap());
        let f = match t.parse::<f64>() {
            Ok(v) if v.is_nan() => "nan".to_string(),
            Ok(v) => format!("{:016x}", v.to_bits()),
            Err(_) => "err".to_string(),
        };
        let u = t.parse::<u32>().map(|v| v.to_string()).unwrap_or("err".to_string());
        let i = t.parse::<i64>().map(|v| v.to_string()).unwrap_or("err".to_string());
        writeln!(out, "{} {} {}", f, u, i).unwrap();
    }
}
'''
with tempfile.TemporaryDirectory() as d:
    src = os.path.join(d, "p.rs")
    open(src, "w").write(rust)
    subprocess.run(["rustc", "-O", "-o", os.path.join(d, "p"), src], check=True)
    res = subprocess.run([os.path.join(d, "p")], input="\n".join(t.encode().hex() for t in texts) + "\n",
                         capture_output=True, text=True, check=True)
rows = res.stdout.split("\n")
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "number_texts.jsonl"), "w") as out:
    for t, row in zip(texts, rows):
        f, u, i = row.split(" ")
        none = lambda v: None if v == "err" else v
        out.write(json.dumps({"text": t, "f64": none(f), "u32": none(u), "i64": none(i)}) + "\n")
