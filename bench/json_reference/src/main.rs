// serde_json's typed reading and writing of the JSON benchmarks' document,
// with records of the same shape as bench_json::Document in
// bench/json_bench_records.hpp and encoded the way its codecs write them.
//
//   json_reference DOCUMENT RUNS
//
// reads DOCUMENT once to warm up and to keep as the expected records, then
// reads it RUNS times and writes those records RUNS times, and prints
//
//   clips N                 clips read
//   checksum HEX            bench_json::checksum of the records read
//   round_trip ok|failed    every read equalled the first, every write the
//                           first write, and that text reads back to the
//                           same records
//   same_text yes|no        whether the written text is byte for byte the
//                           document's
//   read_ns_median NS
//   write_ns_median NS
//
// A read is timed up to the dropped records and a write up to the dropped
// text, as the C++ benchmarks' loops destroy theirs inside the timing.

use serde::de::{self, Visitor};
use serde::{Deserialize, Deserializer, Serialize, Serializer};
use std::fmt;
use std::process::exit;
use std::time::{Duration, Instant};

#[derive(Serialize, Deserialize, PartialEq, Debug)]
struct Time {
    num: i64,
    den: u32,
}

#[derive(Serialize, Deserialize, PartialEq, Debug, Default, Clone, Copy)]
enum Blend {
    #[default]
    Normal,
    Multiply,
    Screen,
    Overlay,
}

fn yes() -> bool {
    true
}
fn one() -> f64 {
    1.0
}

#[derive(Serialize, Deserialize, PartialEq, Debug)]
struct Blur {
    radius: f64,
    #[serde(default = "yes")]
    enabled: bool,
}

#[derive(Serialize, Deserialize, PartialEq, Debug)]
struct Grade {
    exposure: f32,
    contrast: f32,
    #[serde(default)]
    curve: Vec<f64>,
}

#[derive(Serialize, Deserialize, PartialEq, Debug)]
#[serde(tag = "effect_type")]
enum Effect {
    Blur(Blur),
    Grade(Grade),
}

// 16 bytes written as 36 lower-case hyphenated hex digits, as the uuid
// crate's serde support reads and writes them.
#[derive(PartialEq, Debug, Clone, Copy)]
struct Uuid([u8; 16]);

const HYPHENS: [usize; 4] = [8, 13, 18, 23];

impl Serialize for Uuid {
    fn serialize<S: Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
        const HEX: &[u8; 16] = b"0123456789abcdef";
        let mut text = [b'-'; 36];
        let mut at = 0;
        for (i, b) in self.0.iter().enumerate() {
            if i == 4 || i == 6 || i == 8 || i == 10 {
                at += 1;
            }
            text[at] = HEX[(b >> 4) as usize];
            text[at + 1] = HEX[(b & 15) as usize];
            at += 2;
        }
        // Only ASCII hex digits and hyphens were written.
        s.serialize_str(unsafe { std::str::from_utf8_unchecked(&text) })
    }
}

fn hex_value(c: u8) -> Option<u8> {
    match c {
        b'0'..=b'9' => Some(c - b'0'),
        b'a'..=b'f' => Some(c - b'a' + 10),
        b'A'..=b'F' => Some(c - b'A' + 10),
        _ => None,
    }
}

fn parse_uuid(s: &str) -> Option<Uuid> {
    let t = s.as_bytes();
    if t.len() != 36 || HYPHENS.iter().any(|&i| t[i] != b'-') {
        return None;
    }
    let mut out = [0u8; 16];
    let mut digits = t.iter().copied().filter(|&c| c != b'-');
    for b in out.iter_mut() {
        let hi = hex_value(digits.next()?)?;
        let lo = hex_value(digits.next()?)?;
        *b = hi << 4 | lo;
    }
    Some(Uuid(out))
}

struct UuidVisitor;

impl<'de> Visitor<'de> for UuidVisitor {
    type Value = Uuid;
    fn expecting(&self, f: &mut fmt::Formatter) -> fmt::Result {
        f.write_str("a formatted UUID string")
    }
    fn visit_str<E: de::Error>(self, s: &str) -> Result<Uuid, E> {
        parse_uuid(s).ok_or_else(|| E::custom("UUID parsing failed"))
    }
}

impl<'de> Deserialize<'de> for Uuid {
    fn deserialize<D: Deserializer<'de>>(d: D) -> Result<Uuid, D::Error> {
        d.deserialize_str(UuidVisitor)
    }
}

#[derive(Serialize, Deserialize, PartialEq, Debug)]
struct Clip {
    id: Uuid,
    track_id: Uuid,
    timeline_in: Time,
    timeline_out: Time,
    source_in: Time,
    name: String,
    label: Option<String>,
    #[serde(default = "one")]
    opacity: f64,
    #[serde(default = "one")]
    volume: f64,
    #[serde(default = "yes")]
    enabled: bool,
    #[serde(default)]
    blend: Blend,
    #[serde(default)]
    effects: Vec<Effect>,
}

#[derive(Serialize, Deserialize, PartialEq, Debug)]
struct Document {
    name: String,
    clips: Vec<Clip>,
}

// FNV-1a over the records' fields in a fixed byte form; bench_json::checksum
// computes the same on the C++ side.
struct Checksum(u64);

impl Checksum {
    fn bytes(&mut self, data: &[u8]) {
        for &b in data {
            self.0 ^= b as u64;
            self.0 = self.0.wrapping_mul(0x100000001b3);
        }
    }
    fn text(&mut self, s: &str) {
        self.bytes(&(s.len() as u64).to_le_bytes());
        self.bytes(s.as_bytes());
    }
    fn time(&mut self, t: &Time) {
        self.bytes(&t.num.to_le_bytes());
        self.bytes(&t.den.to_le_bytes());
    }
}

fn checksum(doc: &Document) -> u64 {
    let mut h = Checksum(0xcbf29ce484222325);
    h.text(&doc.name);
    h.bytes(&(doc.clips.len() as u64).to_le_bytes());
    for c in &doc.clips {
        h.bytes(&c.id.0);
        h.bytes(&c.track_id.0);
        h.time(&c.timeline_in);
        h.time(&c.timeline_out);
        h.time(&c.source_in);
        h.text(&c.name);
        match &c.label {
            None => h.bytes(&[0]),
            Some(l) => {
                h.bytes(&[1]);
                h.text(l);
            }
        }
        h.bytes(&c.opacity.to_bits().to_le_bytes());
        h.bytes(&c.volume.to_bits().to_le_bytes());
        h.bytes(&[c.enabled as u8, c.blend as u8]);
        h.bytes(&(c.effects.len() as u64).to_le_bytes());
        for e in &c.effects {
            match e {
                Effect::Blur(b) => {
                    h.bytes(&[0]);
                    h.bytes(&b.radius.to_bits().to_le_bytes());
                    h.bytes(&[b.enabled as u8]);
                }
                Effect::Grade(g) => {
                    h.bytes(&[1]);
                    h.bytes(&g.exposure.to_bits().to_le_bytes());
                    h.bytes(&g.contrast.to_bits().to_le_bytes());
                    h.bytes(&(g.curve.len() as u64).to_le_bytes());
                    for v in &g.curve {
                        h.bytes(&v.to_bits().to_le_bytes());
                    }
                }
            }
        }
    }
    h.0
}

fn median(mut times: Vec<Duration>) -> u128 {
    times.sort();
    let n = times.len();
    if n % 2 == 1 {
        times[n / 2].as_nanos()
    } else {
        (times[n / 2 - 1].as_nanos() + times[n / 2].as_nanos()) / 2
    }
}

fn read(text: &str) -> Document {
    serde_json::from_str(text).unwrap_or_else(|e| {
        eprintln!("json_reference: the document does not read: {e}");
        exit(1)
    })
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let runs = match args.get(2).map(|r| r.parse::<usize>()) {
        Some(Ok(n)) if n > 0 && args.len() == 3 => n,
        _ => {
            eprintln!("usage: json_reference DOCUMENT RUNS");
            exit(2)
        }
    };
    let text = std::fs::read_to_string(&args[1]).unwrap_or_else(|e| {
        eprintln!("json_reference: cannot read {}: {e}", args[1]);
        exit(1)
    });

    let expected = read(&text);
    let mut same = true;
    let mut read_times = Vec::with_capacity(runs);
    for _ in 0..runs {
        let start = Instant::now();
        let doc = read(std::hint::black_box(&text));
        let parsed = start.elapsed();
        same &= doc == expected;
        let start = Instant::now();
        drop(std::hint::black_box(doc));
        read_times.push(parsed + start.elapsed());
    }

    let first_write = serde_json::to_string(&expected).expect("records write");
    let mut write_times = Vec::with_capacity(runs);
    for _ in 0..runs {
        let start = Instant::now();
        let written = serde_json::to_string(std::hint::black_box(&expected)).expect("records write");
        let wrote = start.elapsed();
        same &= written == first_write;
        let start = Instant::now();
        drop(std::hint::black_box(written));
        write_times.push(wrote + start.elapsed());
    }
    same &= read(&first_write) == expected;

    println!("clips {}", expected.clips.len());
    println!("checksum {:016x}", checksum(&expected));
    println!("round_trip {}", if same { "ok" } else { "failed" });
    println!("same_text {}", if first_write == text { "yes" } else { "no" });
    println!("read_ns_median {}", median(read_times));
    println!("write_ns_median {}", median(write_times));
}
