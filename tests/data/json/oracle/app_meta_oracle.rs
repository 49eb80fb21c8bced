// Reading outcomes of sidecar texts with serde_json, for
// tests/data/json/app_meta_cases.jsonl. Records of other subsystems are held
// as untyped values; the inputs use them only where their own reading is not
// what is checked. Maps are ordered so that the written text is stable.
use serde::{Deserialize, Serialize};
use serde_json::Value;
use std::collections::BTreeMap as Map;
use std::io::BufRead;

#[derive(Serialize, Deserialize, Default, PartialEq)]
#[serde(rename_all = "lowercase")]
enum TrackType { #[default] Video, Audio, Caption, Subtitle }

#[derive(Serialize, Deserialize, Default, PartialEq)]
#[serde(rename_all = "lowercase")]
enum AutomationMode { #[default] Off, Read, Write, Latch, Touch }

fn is_off(m: &AutomationMode) -> bool { *m == AutomationMode::Off }

#[derive(Serialize, Deserialize)]
struct TrackUiMeta {
    height: f64,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    height_override: Option<f64>,
    #[serde(default)]
    color: Option<String>,
    #[serde(default)]
    is_solo: bool,
    #[serde(default)]
    track_type: Option<TrackType>,
    #[serde(default, skip_serializing_if = "is_off")]
    automation_mode: AutomationMode,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    sync_locked: Option<bool>,
}

#[derive(Serialize, Deserialize)]
struct ClipEffectMeta {
    #[serde(default, skip_serializing_if = "Vec::is_empty")]
    video_effects: Vec<Value>,
    #[serde(default, skip_serializing_if = "Vec::is_empty")]
    audio_effects: Vec<Value>,
}

#[derive(Serialize, Deserialize)]
struct ServerLink {
    project_id: String,
    #[serde(default)]
    last_synced_at: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    ownership_kind: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    team_id: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    server_origin: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    account_id: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    bootstrap_state: Option<String>,
}

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "lowercase")]
enum ProxyProfile { Performance, Balanced, Quality }

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "snake_case")]
enum FieldOrder { Progressive, UpperFirst, LowerFirst }

#[derive(Serialize, Deserialize)]
struct AppMeta {
    version: u32,
    #[serde(default)]
    project_id: Option<String>,
    #[serde(default)]
    name: Option<String>,
    #[serde(default)]
    track_ui: Map<String, TrackUiMeta>,
    #[serde(default)]
    media_folders: Vec<Value>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    media_clip_names: Map<String, Option<String>>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    media_color: Map<String, Value>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    media_sar: Map<String, f64>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    media_folder_ids: Map<String, String>,
    #[serde(default)]
    scratch_disk_path: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    proxy_profile: Option<ProxyProfile>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    project_color: Option<Value>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_color: Map<String, Value>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_audio_time_units: Map<String, bool>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_pixel_aspect_ratio: Map<String, f32>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_field_order: Map<String, FieldOrder>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_master_volume: Map<String, f64>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    clip_effects: Map<String, ClipEffectMeta>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    clip_state: Map<String, Value>,
    #[serde(default)]
    active_sequence_id: Option<String>,
    #[serde(default, skip_serializing_if = "Vec::is_empty")]
    sequence_ids: Vec<String>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_names: Map<String, String>,
    #[serde(default)]
    server: Option<ServerLink>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_markers: Map<String, Vec<Value>>,
    #[serde(default, skip_serializing_if = "Vec::is_empty")]
    vfx_previews: Vec<Value>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_active_caption: Map<String, Option<String>>,
    #[serde(default, skip_serializing_if = "Map::is_empty")]
    sequence_captions: Map<String, Vec<Value>>,
}

fn outcome<T: Serialize>(r: Result<T, serde_json::Error>) -> Value {
    match r {
        Ok(v) => serde_json::json!({"ok": serde_json::to_string(&v).unwrap()}),
        Err(e) => serde_json::json!({"error": e.to_string()}),
    }
}

fn unhex(s: &str) -> Vec<u8> {
    (0..s.len()).step_by(2).map(|i| u8::from_str_radix(&s[i..i + 2], 16).unwrap()).collect()
}

fn main() {
    // Each input line: {"type": ..., "input": text} or {"type": ..., "input_hex": hex}.
    for line in std::io::stdin().lock().lines() {
        let line = line.unwrap();
        if line.trim().is_empty() { continue; }
        let case: Value = serde_json::from_str(&line).unwrap();
        let ty = case["type"].as_str().unwrap().to_string();
        let bytes: Vec<u8> = match case.get("input_hex") {
            Some(h) => unhex(h.as_str().unwrap()),
            None => case["input"].as_str().unwrap().as_bytes().to_vec(),
        };
        let text = match ty.as_str() {
            "AppMeta" => outcome(serde_json::from_slice::<AppMeta>(&bytes)),
            "TrackUiMeta" => outcome(serde_json::from_slice::<TrackUiMeta>(&bytes)),
            "ClipEffectMeta" => outcome(serde_json::from_slice::<ClipEffectMeta>(&bytes)),
            "ServerLink" => outcome(serde_json::from_slice::<ServerLink>(&bytes)),
            _ => panic!("unknown type {}", ty),
        };
        let mut row = case.clone();
        row["text"] = text;
        println!("{}", serde_json::to_string(&row).unwrap());
    }
}
