import { describe, expect, it } from "vitest";
import {
  checkInvite,
  checkPublishPath,
  downloadLink,
  downloadRequest,
  holdsProject,
  readInvites,
  readMembers,
  readProjectMembers,
  readPublishedFiles,
  readTeams,
  roleChoices,
  sizeText,
  type PublishedFile,
} from "../src/team/team";

describe("reading the team answers", () => {
  it("takes a bare list or a list under its key, and drops rows without an id", () => {
    expect(readTeams([{ team_id: "t1", name: "Night" }, { id: "t2" }, { name: "no id" }, 7])).toEqual([
      { teamId: "t1", name: "Night" },
      { teamId: "t2", name: "t2" },
    ]);
    expect(readMembers({ members: [{ user_id: "u-ada", role: "owner" }, { id: "u-ben", name: "Ben", email: "ben@x.org" }] })).toEqual([
      { userId: "u-ada", name: "u-ada", email: null, role: "owner" },
      { userId: "u-ben", name: "Ben", email: "ben@x.org", role: "member" },
    ]);
    expect(readInvites({ invites: [{ invite_id: "i1", email: "cy@x.org", role: "member", code: "ABC" }] })).toEqual([
      { inviteId: "i1", email: "cy@x.org", label: "", role: "member", code: "ABC" },
    ]);
    expect(readTeams("not authenticated (no active session)")).toEqual([]);
  });
  it("reads a project's members with their access and progress, as the command or the server writes them", () => {
    const [m] = readProjectMembers([{ userId: "u-ada", name: "Ada", teamRole: "owner", projectAccess: "manage", progressPercent: 42.5, email: null }]);
    expect(m).toEqual({ userId: "u-ada", name: "Ada", email: null, teamRole: "owner", projectAccess: "manage", progressPercent: 42.5 });
    const [s] = readProjectMembers({ members: [{ user_id: "u-ben", team_role: "member", project_access: "view", progress_percent: null }] });
    expect(s).toMatchObject({ userId: "u-ben", projectAccess: "view", progressPercent: null });
  });
  it("finds the team that holds a project in its project list", () => {
    expect(holdsProject([{ project_id: "p1" }, { id: "p2" }], "p2")).toBe(true);
    expect(holdsProject({ projects: [{ projectId: "p1" }] }, "p1")).toBe(true);
    expect(holdsProject({ projects: [] }, "p1")).toBe(false);
    expect(holdsProject("unexpected status 404: no such team", "p1")).toBe(false);
  });
  it("offers the member's own role even when the team's roles do not list it", () => {
    expect(roleChoices([], "member")).toEqual(["admin", "member"]);
    expect(roleChoices([{ roleId: "r1", name: "editor" }], "owner")).toEqual(["owner", "editor"]);
  });
  it.each([
    ["", "member", "Enter the e-mail address to invite."],
    ["cy@", "member", "Enter the e-mail address to invite."],
    [" cy@example.com ", "", "Choose the role the new member gets."],
    [" cy@example.com ", "member", null],
  ])("invite %j as %j", (email, role, refusal) => {
    expect(checkInvite(email, role)).toBe(refusal);
  });
});

const file = (over: Partial<PublishedFile> = {}): PublishedFile => ({
  published_file_id: "pf-1",
  project_id: "p",
  display_name: "plate.mov",
  content_type: "video/quicktime",
  size_bytes: 10,
  status: "ready",
  created_by_user_id: "u",
  created_at: "t",
  updated_at: "t",
  trashed_at: null,
  local_path: null,
  ...over,
});

describe("published files", () => {
  it("keeps only records with an id and a name", () => {
    expect(readPublishedFiles([file(), { published_file_id: "x" }]).map((f) => f.published_file_id)).toEqual(["pf-1"]);
  });
  it("downloads into the chosen folder under the file's own name, never a path the server named", () => {
    expect(downloadRequest("p", file(), "/home/me/dl/").destinationPath).toBe("/home/me/dl/plate.mov");
    expect(downloadRequest("p", file({ display_name: "../../.bashrc" }), "/home/me/dl").destinationPath).toBe("/home/me/dl/.bashrc");
  });
  it.each([
    ["", "Enter the path of the file to publish."],
    ["plate.mov", "Enter the file's full path (starting with /)."],
    [" /srv/plate.mov ", null],
  ])("publish path %j", (path, refusal) => {
    expect(checkPublishPath(path)).toBe(refusal);
  });
  it("finds the link in the server's answer", () => {
    expect(downloadLink({ url: "https://s/x", expires_at: "t" })).toBe("https://s/x");
    expect(downloadLink("https://s/y")).toBe("https://s/y");
    expect(downloadLink({})).toBeNull();
  });
  it.each([[512, "512 B"], [1536, "1.5 KB"], [5 * 1024 * 1024 * 1024, "5.0 GB"]])("%d bytes is %s", (n, t) => {
    expect(sizeText(n)).toBe(t);
  });
});
