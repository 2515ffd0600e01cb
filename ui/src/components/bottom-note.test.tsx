import { readFileSync } from "node:fs";
import path from "node:path";
import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { versionText } from "../lib/version-text";
import { BottomNote } from "./bottom-note";

it("shows the version of the application configuration, as it reads", () => {
  const configuration = JSON.parse(readFileSync(path.join(import.meta.dirname, "../../../config/zelk.json"), "utf8"));
  render(<BottomNote working={false} />);
  expect(screen.getByText(versionText(configuration.version))).toBeInTheDocument();
});
