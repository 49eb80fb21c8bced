// Teams on the product server: make a new one and rename the ones made
// here. The server keeps the teams; the page shows what it answered.

import { useState } from "react";
import { api } from "../api/commands";
import type { Team } from "../api/records";
import { ErrorText } from "./ErrorText";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function TeamRow({ team, onRenamed }: { team: Team; onRenamed: (t: Team) => void }) {
  const [name, setName] = useState(team.name);
  const [error, setError] = useState<string | null>(null);
  const rename = async () => {
    if (name === team.name) return;
    try {
      onRenamed(await api.teamRename(team.team_id, name));
      setError(null);
    } catch (failure) {
      setError(describe(failure));
      setName(team.name);
    }
  };
  return (
    <li className="team-row" data-team-id={team.team_id}>
      <input aria-label="Team name" className="team-name" value={name} onChange={(e) => setName(e.target.value)} onBlur={() => void rename()} onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()} />
      <ErrorText message={error} />
    </li>
  );
}

export function Teams() {
  const [teams, setTeams] = useState<Team[]>([]);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const create = async (e: React.FormEvent) => {
    e.preventDefault();
    try {
      const team = await api.teamsCreate(name.trim());
      setTeams((all) => [...all, team]);
      setName("");
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  return (
    <section className="manager-teams" aria-label="Teams">
      <h2>Teams</h2>
      <ul>
        {teams.map((t) => (
          <TeamRow key={t.team_id} team={t} onRenamed={(renamed) => setTeams((all) => all.map((x) => (x.team_id === renamed.team_id ? renamed : x)))} />
        ))}
      </ul>
      <form onSubmit={(e) => void create(e)}>
        <input id="team-new-name" aria-label="New team's name" placeholder="New team" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" id="team-create" disabled={!name.trim()}>Create team</button>
      </form>
      <ErrorText message={error} id="team-error" />
    </section>
  );
}
