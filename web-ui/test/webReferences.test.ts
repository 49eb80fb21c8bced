import { describe, expect, it } from "vitest";
import { IpcError } from "../src/ipc";
import {
  addressFrom,
  createWebReferenceStore,
  droppedReference,
  failureWords,
  importTitle,
  mayCarryAddress,
  NOT_AN_ADDRESS,
  NOTHING_FOUND,
  PictureUrls,
  previewsFrom,
  statusText,
  type WebReferenceCommands,
} from "../src/webReferences/webReferences";

function drop(entries: Record<string, string>) {
  return { types: Object.keys(entries), getData: (type: string) => entries[type] ?? "" };
}

/** A promise the test settles by hand, to order answers. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("reading an address", () => {
  it.each([
    ["https://example.com/page", "https://example.com/page"],
    ["  http://example.com  ", "http://example.com/"],
    ["example.com/gallery?id=3", "https://example.com/gallery?id=3"],
    ["www.example.co.uk:8080", "https://www.example.co.uk:8080/"],
    ["# a comment\r\nhttps://a.example/x\r\nhttps://b.example/", "https://a.example/x"],
    ["\n\nhttps://example.com/two words", null],
    ["file:///home/me/picture.png", null],
    ["javascript:alert(1)", null],
    ["ftp://example.com/", null],
    ["/home/me/picture.png", null],
    ["picture.png", null],
    ["a sentence about example.com", null],
    ["", null],
  ])("%j gives %j", (text, expected) => {
    expect(addressFrom(text)).toBe(expected);
  });

  it("takes a dragged link with its title, and never files", () => {
    expect(droppedReference(drop({ "text/x-moz-url": "https://example.com/a\nA page", "text/plain": "https://example.com/a" }))).toEqual({
      url: "https://example.com/a",
      title: "A page",
    });
    expect(droppedReference(drop({ "text/uri-list": "#c\nhttps://example.com/b" }))).toEqual({ url: "https://example.com/b", title: "" });
    expect(droppedReference(drop({ "text/plain": "example.com" }))).toEqual({ url: "https://example.com/", title: "" });
    expect(droppedReference(drop({ Files: "", "text/uri-list": "file:///x.png" }))).toBeNull();
    expect(droppedReference(drop({ "text/plain": "just words" }))).toBeNull();
    expect(mayCarryAddress(["text/plain"])).toBe(true);
    expect(mayCarryAddress(["Files", "text/uri-list"])).toBe(false);
  });
});

describe("answers and names", () => {
  it("keeps well-formed previews once each", () => {
    const answer = [
      { path: "/p/.tavik/cache/web-previews/a.jpg", url: "https://e.com/pin/1/", title: "One" },
      { path: "/p/.tavik/cache/web-previews/a.jpg", url: "https://e.com/pin/2/", title: "Again" },
      { path: 3, url: "x", title: "bad" },
      null,
      { path: "/p/.tavik/cache/web-previews/b.png" },
    ];
    expect(previewsFrom(answer)).toEqual([
      { path: "/p/.tavik/cache/web-previews/a.jpg", url: "https://e.com/pin/1/", title: "One" },
      { path: "/p/.tavik/cache/web-previews/b.png", url: "", title: "" },
    ]);
    expect(previewsFrom(null)).toEqual([]);
    expect(previewsFrom({ path: "x" })).toEqual([]);
  });

  it.each([
    [{ title: "  Sunset  ", url: "https://e.com/x" }, "Sunset"],
    [{ title: "", url: "https://www.www.shots.example/gallery/red%20dunes.html" }, "shots.example red dunes"],
    [{ title: "", url: "https://shots.example/" }, "shots.example"],
    [{ title: "", url: "not an address" }, "Web reference"],
  ])("names %j %j in the bin", (preview, name) => {
    expect(importTitle({ path: "/x.jpg", ...preview })).toBe(name);
  });

  it("shows the back end's own words without the error kind", () => {
    expect(failureWords(new IpcError({ code: "EditRejected", details: "No active project" }))).toBe("No active project");
    expect(failureWords(new IpcError({ code: "Internal" }))).toBe("Internal");
    expect(failureWords(new IpcError("private or reserved targets are not allowed"))).toBe("private or reserved targets are not allowed");
    expect(failureWords(new Error("boom"))).toBe("boom");
  });
});

describe("looking up and importing", () => {
  function fixture(overrides: Partial<WebReferenceCommands> = {}) {
    const calls: string[] = [];
    const commands: WebReferenceCommands = {
      previews: async (url, title) => {
        calls.push(`previews ${url} ${JSON.stringify(title)}`);
        return [{ path: "/p/a.jpg", url, title }];
      },
      importPicture: async (path, title) => {
        calls.push(`import ${path} ${JSON.stringify(title)}`);
        return "id-1";
      },
      imported: async (id) => {
        calls.push(`reload ${id}`);
      },
      ...overrides,
    };
    return { store: createWebReferenceStore(commands), calls };
  }

  it("says what it does while fetching, then imports the chosen picture and reloads the bin", async () => {
    const answer = deferred<unknown>();
    const { store, calls } = fixture({ previews: (url, title) => (calls.push(`previews ${url} ${JSON.stringify(title)}`), answer.promise) });
    const looking = store.getState().lookUp(" www.shots.example/dunes ", "  Dunes ");
    expect(store.getState().phase).toBe("fetching");
    expect(statusText(store.getState())).toBe("Looking for pictures on shots.example…");
    answer.resolve([
      { path: "/p/a.jpg", url: "https://www.shots.example/dunes", title: "" },
      { path: "/p/b.png", url: "https://www.shots.example/dunes", title: "" },
    ]);
    await looking;
    expect(store.getState()).toMatchObject({ phase: "found", chosen: "/p/a.jpg" });
    expect(statusText(store.getState())).toBe("2 pictures found. Choose one to import.");
    store.getState().choose("/p/b.png");
    store.getState().choose("/p/elsewhere.png"); // not one of the previews: ignored
    expect(store.getState().chosen).toBe("/p/b.png");
    expect(await store.getState().importChosen()).toBe(true);
    // The picture's empty title falls back to what the user typed.
    expect(calls).toEqual(['previews https://www.shots.example/dunes "Dunes"', 'import /p/b.png "Dunes"', "reload id-1"]);
    expect(statusText(store.getState())).toBe("Imported “Dunes” into the bin.");
  });

  it("says so when nothing was found, when the text is no address, and when the back end refuses", async () => {
    const { store, calls } = fixture({
      previews: async (url) => {
        if (url.includes("empty")) return [];
        throw new IpcError({ code: "EditRejected", details: "local targets are not allowed" });
      },
    });
    await store.getState().lookUp("https://empty.example/");
    expect(statusText(store.getState())).toBe(NOTHING_FOUND);
    await store.getState().lookUp("https://localhost/");
    expect(store.getState()).toMatchObject({ phase: "failed", error: "local targets are not allowed", previews: [] });
    await store.getState().lookUp("C:\\pictures\\a.png");
    expect(store.getState().error).toBe(NOT_AN_ADDRESS);
    expect(await store.getState().importChosen()).toBe(false); // nothing chosen
    expect(calls).toEqual([]);
  });

  it("drops the answer of a lookup overtaken by a newer one", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const { store } = fixture({ previews: (url) => (url.includes("first") ? first.promise : second.promise) });
    const a = store.getState().lookUp("https://first.example/");
    const b = store.getState().lookUp("https://second.example/");
    second.resolve([{ path: "/p/second.jpg", url: "https://second.example/", title: "" }]);
    await b;
    first.resolve([{ path: "/p/first.jpg", url: "https://first.example/", title: "" }]);
    await a;
    expect(store.getState().previews.map((p) => p.path)).toEqual(["/p/second.jpg"]);
    // A failure that arrives late is void too.
    const late = deferred<unknown>();
    const { store: other } = fixture({ previews: () => late.promise });
    const c = other.getState().lookUp("https://slow.example/");
    other.getState().clear();
    late.reject(new Error("timed out"));
    await c;
    expect(other.getState()).toMatchObject({ phase: "idle", error: null });
  });

  it("keeps the pictures when an import fails or answers no item, and imports once at a time", async () => {
    const answer = deferred<unknown>();
    let imports = 0;
    const { store, calls } = fixture({
      importPicture: () => {
        imports += 1;
        return answer.promise;
      },
    });
    await store.getState().lookUp("https://e.example/p");
    const one = store.getState().importChosen();
    expect(statusText(store.getState())).toBe("Importing the picture into the bin…");
    expect(await store.getState().importChosen()).toBe(false); // a second press while the first runs
    answer.resolve(null);
    expect(await one).toBe(false);
    expect(imports).toBe(1);
    expect(store.getState()).toMatchObject({ phase: "found", importing: false, error: "The bin did not take the picture." });
    expect(calls.some((c) => c.startsWith("reload"))).toBe(false);

    const refused = fixture({ importPicture: async () => Promise.reject(new IpcError({ code: "EditRejected", details: "the saved web picture is not an image" })) });
    await refused.store.getState().lookUp("https://e.example/p");
    expect(await refused.store.getState().importChosen()).toBe(false);
    expect(refused.store.getState()).toMatchObject({ error: "the saved web picture is not an image", previews: [{ path: "/p/a.jpg" }] });
  });
});

describe("saved pictures as page addresses", () => {
  it("reads each path once with its type, asks again after a failure and lets go of old ones", async () => {
    const reads: string[] = [];
    const revoked: string[] = [];
    let fail = true;
    const urls = new PictureUrls(
      async (path) => {
        reads.push(path);
        if (path.endsWith(".gif") && fail) throw new Error("gone");
        return new Uint8Array([1, 2, 3]);
      },
      (bytes, type) => `blob:${type}:${bytes.byteLength}`,
      (url) => revoked.push(url),
    );
    expect(await urls.url("/c/a.JPG")).toBe("blob:image/jpeg:3");
    expect(await urls.url("/c/a.JPG")).toBe("blob:image/jpeg:3");
    expect(await urls.url("/c/b.webp")).toBe("blob:image/webp:3");
    expect(await urls.url("/c/c.gif")).toBeNull();
    fail = false;
    expect(await urls.url("/c/c.gif")).toBe("blob:image/gif:3");
    expect(reads).toEqual(["/c/a.JPG", "/c/b.webp", "/c/c.gif", "/c/c.gif"]);
    urls.keepOnly(["/c/b.webp"]);
    await Promise.resolve();
    expect(revoked.sort()).toEqual(["blob:image/gif:3", "blob:image/jpeg:3"]);
    expect(await urls.url("/c/b.webp")).toBe("blob:image/webp:3");
    expect(reads).toHaveLength(4);
  });
});
