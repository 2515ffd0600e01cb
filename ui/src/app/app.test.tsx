import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { App } from "./app";

test("mounts", () => {
  render(<App />);
  expect(screen.getByText("Zelk")).toBeInTheDocument();
});
