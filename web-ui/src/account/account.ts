// The signed-in account as the page shows it: the user record the sign-in
// commands answer, the profile form and the partial change it sends, and
// the choices the server offers for the profile's answers.

export interface UserRecord {
  user_id: string;
  email: string;
  name: string;
  avatar_url: string;
  profession: string;
  profile_complete: boolean;
  created_at: string;
  country_code: string | null;
  region: string | null;
  industry: string;
  major: string;
  goal: string;
  team_size: string;
  age_range: string;
  gender: string;
  profile_missing?: string[] | null;
}

/** The profile answers a person edits, in the order the form shows them. */
export const PROFILE_FIELDS = ["name", "profession", "country_code", "region", "industry", "major", "goal", "team_size", "age_range", "gender"] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];
export type ProfileForm = Record<ProfileField, string>;

export const PROFILE_LABELS: Record<ProfileField, string> = {
  name: "Name",
  profession: "Profession",
  country_code: "Country",
  region: "Region",
  industry: "Industry",
  major: "Field of study",
  goal: "Goal",
  team_size: "Team size",
  age_range: "Age",
  gender: "Gender",
};

export function formOf(user: UserRecord): ProfileForm {
  const form = {} as ProfileForm;
  for (const field of PROFILE_FIELDS) form[field] = user[field] ?? "";
  return form;
}

/** Only what changed goes to the server; a name cannot be emptied. */
export function profilePatch(user: UserRecord, form: ProfileForm): Partial<ProfileForm> | { error: string } {
  if (!form.name.trim()) return { error: "Your name cannot be empty" };
  const patch: Partial<ProfileForm> = {};
  for (const field of PROFILE_FIELDS) {
    const value = field === "name" ? form[field].trim() : form[field];
    if (value !== (user[field] ?? "")) patch[field] = value;
  }
  return patch;
}

/**
 * The server's choices, per profile field: a list of strings under the
 * field's name or its plural ("professions", "team_sizes", "countries" for
 * the country) becomes that field's list; a list of objects gives each
 * object's `value` (or `code`, `id`) with its `label` (or `name`).
 */
export function optionLists(options: unknown): Partial<Record<ProfileField, { value: string; label: string }[]>> {
  const out: Partial<Record<ProfileField, { value: string; label: string }[]>> = {};
  if (!options || typeof options !== "object") return out;
  const source = options as Record<string, unknown>;
  const keysFor = (field: ProfileField): string[] =>
    field === "country_code" ? ["country_code", "country_codes", "countries"] : [field, `${field}s`, `${field}es`];
  for (const field of PROFILE_FIELDS) {
    const key = keysFor(field).find((k) => Array.isArray(source[k]));
    if (!key) continue;
    const list: { value: string; label: string }[] = [];
    for (const item of source[key] as unknown[]) {
      if (typeof item === "string") list.push({ value: item, label: item });
      else if (item && typeof item === "object") {
        const o = item as Record<string, unknown>;
        const value = [o["value"], o["code"], o["id"]].find((v) => typeof v === "string") as string | undefined;
        const label = [o["label"], o["name"]].find((v) => typeof v === "string") as string | undefined;
        if (value !== undefined) list.push({ value, label: label ?? value });
      }
    }
    if (list.length) out[field] = list;
  }
  return out;
}

/** A plausible e-mail address, enough to catch a slip before the server is asked. */
export function emailProblem(email: string): string | null {
  const trimmed = email.trim();
  if (!trimmed) return "Enter your e-mail address";
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(trimmed) ? null : "That does not look like an e-mail address";
}

/** The code as the person typed it, without the spaces and dashes they may have copied with it. */
export function normaliseCode(code: string): string {
  return code.replace(/[\s-]/g, "");
}

/** The page's language, which the server answers in. */
export function pageLocale(): string {
  return (typeof navigator !== "undefined" && navigator.language) || "en";
}
