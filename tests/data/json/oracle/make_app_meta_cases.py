#!/usr/bin/env python3
"""Inputs of app_meta_cases.jsonl, one JSON line each, for app_meta_oracle.rs.

    python3 make_app_meta_cases.py | app_meta_oracle > ../app_meta_cases.jsonl

The oracle is built with serde and serde_json from Debian's librust-*-dev
packages (a Cargo directory source over /usr/share/cargo/registry)."""
import json

K = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"
rows = []


def case(ty, text=None, hex_=None):
    row = {"type": ty}
    if hex_ is not None:
        row["input_hex"] = hex_
    else:
        row["input"] = text
    rows.append(row)


def meta(body):
    case("AppMeta", body)


# The document and its version.
for t in ['{"version":2}', '{}', '{"version":2.0}', '{"version":-1}', '{"version":4294967295}',
          '{"version":4294967296}', '{"version":null}', '{"version":"2"}',
          '{"version":2,"version":3}', '{"name":"a","version":2,"name":"b"}',
          '"x"', '2', 'true', 'null', '[2]', '[]', '',
          '  \n\t{"version":2}\r\n  \n', '{"version":2} x', '{"version":2}{}',
          '{\n  "version": 2,\n  "name": 5\n}']:
    meta(t)

# Optional values accept null; lists and maps refuse it.
meta('{"version":2,"project_id":null,"name":null,"scratch_disk_path":null,'
     '"proxy_profile":null,"project_color":null,"active_sequence_id":null,"server":null}')
for key in ["track_ui", "media_folders", "media_clip_names", "media_color", "media_sar",
            "media_folder_ids", "sequence_color", "sequence_audio_time_units",
            "sequence_pixel_aspect_ratio", "sequence_field_order", "sequence_master_volume",
            "clip_effects", "clip_state", "sequence_ids", "sequence_names", "sequence_markers",
            "vfx_previews", "sequence_active_caption", "sequence_captions"]:
    meta('{"version":2,"%s":null}' % key)

# Map values follow their own types.
meta('{"version":2,"media_clip_names":{"%s":null,"b":"Clip"}}' % K)
meta('{"version":2,"sequence_active_caption":{"%s":null}}' % K)
meta('{"version":2,"track_ui":{"%s":null}}' % K)
meta('{"version":2,"sequence_names":{"%s":null}}' % K)
meta('{"version":2,"sequence_markers":{"%s":null}}' % K)
meta('{"version":2,"media_sar":{"%s":"1"}}' % K)
meta('{"version":2,"media_sar":{"%s":2}}' % K)
meta('{"version":2,"sequence_audio_time_units":{"%s":1}}' % K)
meta('{"version":2,"sequence_pixel_aspect_ratio":{"%s":1.5}}' % K)
meta('{"version":2,"sequence_field_order":{"%s":"upper_first","b":"lower_first"}}' % K)
meta('{"version":2,"sequence_field_order":{"%s":"interlaced"}}' % K)
meta('{"version":2,"proxy_profile":"quality"}')
meta('{"version":2,"proxy_profile":"fast"}')
meta('{"version":2,"sequence_ids":["%s",7]}' % K)
meta('{"version":2,"sequence_master_volume":{"%s":-1,"b":1e300}}' % K)

# A repeated key inside a keyed map is not an error: the later entry wins.
meta('{"version":2,"track_ui":{"k":{"height":1},"k":{"height":2}}}')
meta('{"version":2,"sequence_names":{"k":"a","k":"b"}}')

# Sub-records: track display state, effect lists, server link.
meta('{"version":2,"track_ui":{"k":{"color":"#fff"}}}')
meta('{"version":2,"track_ui":{"k":{"height":60,"height":61}}}')
meta('{"version":2,"track_ui":{"k":{"height":60,"color":null,"track_type":null,'
     '"height_override":null,"sync_locked":null,"newer":[{}]}}}')
meta('{"version":2,"track_ui":{"k":{"height":60.5,"height_override":80,"color":"",'
     '"is_solo":true,"track_type":"audio","automation_mode":"touch","sync_locked":false}}}')
meta('{"version":2,"track_ui":{"k":{"height":60,"automation_mode":"off"}}}')
meta('{"version":2,"track_ui":{"k":{"height":60,"is_solo":null}}}')
meta('{"version":2,"track_ui":{"k":{"height":60,"automation_mode":null}}}')
meta('{"version":2,"track_ui":{"k":{"height":"60"}}}')
meta('{"version":2,"track_ui":{"k":"x"}}')
meta('{"version":2,"clip_effects":{"k":{}}}')
meta('{"version":2,"clip_effects":{"k":{"video_effects":null}}}')
meta('{"version":2,"clip_effects":{"k":{"audio_effects":[],"audio_effects":[]}}}')
meta('{"version":2,"clip_effects":{"k":7}}')
meta('{"version":2,"server":{"project_id":"p"}}')
meta('{"version":2,"server":{"team_id":"t"}}')
meta('{"version":2,"server":{"project_id":null}}')
meta('{"version":2,"server":{"project_id":"p","team_id":null,"ownership_kind":"personal",'
     '"x":{"y":[1,2]}}}')
meta('{"version":2,"server":{"project_id":"p","project_id":"q"}}')
meta('{"version":2,"server":"p"}')
meta('{"version":2,"server":false}')

# Unknown members are parsed and dropped; they must still be JSON.
meta('{"version":2,"extra":{"a":[1,{"b":[]}],"c":null},"name":"n"}')
meta('{"version":2,"extra":[1,]}')
meta('{"version":2,"extra":tru}')
meta('{"version":2,"name":"\\u00e9\\t\\u0001 \\"q\\" \\\\"}')

# Nesting: a value that is read fails at its 128th level (the document's own
# object is level 1); an unknown member is skipped without a depth count.
# The oracle holds media folders as untyped values and so reads the folder
# row to its depth; a folder reader stops at the first element's id, and the
# row gives that answer (read_test.cpp checks the limit on a preview's mask,
# the one value kept as sent).
meta('{"version":2,"media_folders":%s}' % ("[" * 127 + "]" * 127))
meta('{"version":2,"extra":%s}' % ("[" * 300 + "]" * 300))

# Bytes: text values must be valid UTF-8.
case("AppMeta", hex_=b'{"version":2,"name":"\xff"}'.hex())
case("AppMeta", hex_=b'{"version":2,"name":"\xc3\xa9"}'.hex())

for row in rows:
    print(json.dumps(row, ensure_ascii=False))
