import { screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { Preset, Settings } from "../../lib/records";
import { presetFixture, ruleFixture, settingsFixture, startupFixture } from "../../test/fixtures";
import { refuse, renderApp, type Handlers } from "../../test/render-app";

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** The App with `settings` adopted, on the rules page through the toolbar. */
async function rulesWith(settings: Settings, backend: Handlers = {}, picked: string | null = null) {
  const view = renderApp({ backend: { bootstrap: () => startupFixture({ settings }), ...backend }, picked });
  await view.user.click(await screen.findByRole("button", { name: "Custom sorting" }));
  await screen.findByRole("heading", { name: "Sorting rules" });
  return view;
}

const papers = presetFixture("p-papers", "Papers", {
  rules: [ruleFixture("r1", "PDFs"), ruleFixture("r2", "Scans", { action: "leave" })],
  exclusions: ["keep"],
});
const photos = presetFixture("p-photos", "Photos");
const presetName = () => screen.getByRole("textbox", { name: "Preset name" });

describe("entering the rules page", () => {
  test("the toolbar opens the first saved preset", async () => {
    await rulesWith(settingsFixture({ presets: [papers, photos, presetFixture("p3", "Third")] }));
    expect(presetName()).toHaveValue("Papers");
    expect(screen.getByRole("textbox", { name: "Rule 1 name" })).toHaveValue("PDFs");
    expect(screen.getByRole("textbox", { name: "Rule 2 name" })).toHaveValue("Scans");
    expect(screen.getByRole("button", { name: "Delete preset" })).toBeVisible();
  });

  test("without presets it opens a new one, which cannot be deleted yet", async () => {
    await rulesWith(settingsFixture());
    expect(presetName()).toHaveValue("My sorting preset");
    expect(presetName()).toHaveAttribute("maxLength", "120");
    expect(screen.queryByRole("textbox", { name: "Rule 1 name" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Delete preset" })).not.toBeInTheDocument();
  });

  test("the start page's preset buttons open that preset", async () => {
    const { user } = renderApp({
      backend: {
        bootstrap: () => startupFixture({ settings: settingsFixture({ presets: [papers, photos] }) }),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Photos" }));
    expect(presetName()).toHaveValue("Photos");
    await user.click(screen.getByRole("button", { name: "Organize" }));
    await user.click(screen.getByRole("button", { name: "Create a preset" }));
    expect(presetName()).toHaveValue("My sorting preset");
  });
});

describe("editing rules", () => {
  test("rules are numbered with two digits up to 99, then in full", async () => {
    const rules = Array.from({ length: 100 }, (_, i) => ruleFixture(`r${i}`, `Rule ${i + 1}`));
    await rulesWith(settingsFixture({ presets: [presetFixture("big", "Big", { rules })] }));
    const numbers = Array.from(document.querySelectorAll(".rule-number"), (n) => n.textContent);
    expect(numbers.slice(0, 10)).toEqual(["01", "02", "03", "04", "05", "06", "07", "08", "09", "10"]);
    expect(numbers.at(-1)).toBe("100");
  });

  test("a new rule is named after the rules before it, moving into the chosen folder", async () => {
    const { user, argsOf } = await rulesWith(settingsFixture(), { save_settings: () => null });
    await user.click(screen.getByRole("button", { name: "Add a rule" }));
    await user.click(screen.getByRole("button", { name: "Add a rule" }));
    expect(screen.getByRole("textbox", { name: "Rule 2 name" })).toHaveValue("Rule 2");
    await user.click(screen.getByRole("button", { name: "Delete rule 1" }));
    await user.click(screen.getByRole("button", { name: "Add a rule" }));
    expect(screen.getByRole("textbox", { name: "Rule 1 name" })).toHaveValue("Rule 2");
    expect(screen.getByRole("textbox", { name: "Rule 2 name" })).toHaveValue("Rule 2");

    await user.click(screen.getByRole("button", { name: "Save preset" }));
    const [sent] = argsOf("save_settings");
    const rules = sent!.settings.presets[0]!.rules;
    expect(rules[1]).toEqual({
      id: expect.stringMatching(uuid),
      name: "Rule 2",
      enabled: true,
      conditions: [{ kind: "extension", value: "" }],
      destination: "/home/ada/Downloads",
      subfolders: "none",
      action: "move",
    });
    expect(rules[0]!.id).not.toBe(rules[1]!.id);
  });

  test("conditions, order, action and layout edit the rule", async () => {
    const { user } = await rulesWith(settingsFixture({ presets: [papers] }));
    expect(screen.getByRole("button", { name: "Move rule 1 up" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Move rule 2 down" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Move rule 1 down" }));
    expect(screen.getByRole("textbox", { name: "Rule 1 name" })).toHaveValue("Scans");

    const rule = screen.getByRole("textbox", { name: "Rule 2 name" }).closest("section")!;
    expect(within(rule).getByRole("button", { name: "Remove condition 1 from rule 2" })).toBeDisabled();
    await user.click(within(rule).getByRole("button", { name: "Add condition" }));
    expect(within(rule).getByText("and")).toBeVisible();
    expect(screen.getByRole("combobox", { name: "Rule 2 condition 2 type" })).toHaveValue("contains");
    expect(screen.getByRole("textbox", { name: "Rule 2 condition 2 value" })).toHaveAttribute(
      "placeholder",
      "Enter a value",
    );
    await user.type(screen.getByRole("textbox", { name: "Rule 2 condition 2 value" }), "2024");
    await user.selectOptions(
      screen.getByRole("combobox", { name: "Rule 2 condition 2 type" }),
      "Filename starts with",
    );
    expect(screen.getByRole("textbox", { name: "Rule 2 condition 2 value" })).toHaveValue("2024");
    await user.click(screen.getByRole("button", { name: "Remove condition 1 from rule 2" }));
    expect(screen.getByRole("combobox", { name: "Rule 2 condition 1 type" })).toHaveValue("prefix");

    expect(within(rule).queryByText(/last-modified date/)).not.toBeInTheDocument();
    await user.selectOptions(
      within(rule).getByRole("combobox", { name: "Subfolders" }),
      "Category / year / month",
    );
    expect(
      within(rule).getByText("Year and month use the file’s last-modified date in your local time zone."),
    ).toBeVisible();
    await user.selectOptions(within(rule).getByRole("combobox", { name: "Then" }), "Leave untouched");
    expect(screen.queryByRole("textbox", { name: "Rule 2 destination" })).not.toBeInTheDocument();
    // The note follows the stored layout, whatever the action.
    expect(within(rule).getByText(/last-modified date/)).toBeVisible();
  });

  // Fault: moving a rule to the end, deleting a rule or removing a condition
  // dropped the keyboard focus to the page's body.
  describe("the focus after an edit that moves or removes its control", () => {
    const conditions = [
      { kind: "extension" as const, value: "pdf" },
      { kind: "contains" as const, value: "scan" },
      { kind: "prefix" as const, value: "2024" },
    ];
    const three = presetFixture("p-three", "Three", {
      rules: [
        ruleFixture("r1", "First", { conditions }),
        ruleFixture("r2", "Second", { conditions: conditions.slice(0, 2) }),
        ruleFixture("r3", "Third"),
      ],
    });
    const focused = () => {
      const element = document.activeElement as HTMLElement;
      const rule = element.closest("section")?.querySelector<HTMLInputElement>(".rule-title input");
      return `${element.getAttribute("aria-label") ?? element.textContent}${rule ? ` · ${rule.value}` : ""}`;
    };

    test.each([
      ["Move rule 2 up", "Move rule 1 down · Second"],
      ["Move rule 3 up", "Move rule 2 up · Third"],
      ["Move rule 2 down", "Move rule 3 up · Second"],
      ["Move rule 1 down", "Move rule 2 down · First"],
      ["Delete rule 2", "Rule 2 name · Third"],
      ["Delete rule 3", "Rule 2 name · Second"],
      ["Remove condition 1 from rule 1", "Remove condition 1 from rule 1 · First"],
      ["Remove condition 3 from rule 1", "Add condition · First"],
      ["Remove condition 1 from rule 2", "Add condition · Second"],
    ])("%s leaves it on %s", async (button, expected) => {
      const { user } = await rulesWith(settingsFixture({ presets: [three] }));
      await user.click(screen.getByRole("button", { name: button }));
      expect(focused()).toBe(expected);
    });

    // Fault: by keyboard, the new rule pushed the focused button out of view.
    test("“Add a rule” by keyboard brings the new rule and the button into view", async () => {
      const { user } = await rulesWith(settingsFixture({ presets: [three] }));
      const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
      try {
        screen.getByRole("button", { name: "Add a rule" }).focus();
        await user.keyboard("{Enter}");
        const button = screen.getByRole("button", { name: "Add a rule" });
        expect(document.activeElement).toBe(button);
        const newRule = screen.getByRole("textbox", { name: "Rule 4 name" }).closest("section");
        const targets = scrolled.mock.instances;
        expect(targets).toContain(newRule);
        expect(targets.at(-1)).toBe(button);
      } finally {
        scrolled.mockRestore();
      }
    });

    test("deleting the only rule leaves it on “Add a rule”", async () => {
      const one = presetFixture("p-one", "One", { rules: [ruleFixture("r1", "Only")] });
      const { user } = await rulesWith(settingsFixture({ presets: [one] }));
      await user.click(screen.getByRole("button", { name: "Delete rule 1" }));
      expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add a rule" }));
    });
  });

  test("browse puts the picked folder into the rule, and a cancelled picker keeps it", async () => {
    const picked = await rulesWith(settingsFixture({ presets: [papers] }), {}, "/home/ada/Receipts");
    await picked.user.click(screen.getByRole("button", { name: "Browse rule 1 destination" }));
    expect(await screen.findByDisplayValue("/home/ada/Receipts")).toBeVisible();
    picked.unmount();

    const cancelled = await rulesWith(settingsFixture({ presets: [papers] }), {}, null);
    await cancelled.user.click(screen.getByRole("button", { name: "Browse rule 1 destination" }));
    expect(screen.getByRole("textbox", { name: "Rule 1 destination" })).toHaveValue("/home/ada/Papers");
  });

  test("exclusions are the field's lines, untrimmed; a cleared field leaves one empty text", async () => {
    const { user, argsOf } = await rulesWith(settingsFixture({ presets: [papers] }), {
      save_settings: () => null,
    });
    const field = screen.getByPlaceholderText("Filename text to exclude, one per line");
    expect(field).toHaveValue("keep");
    await user.type(field, "{Enter}{Enter} draft ");
    await user.click(screen.getByRole("button", { name: "Save preset" }));
    expect(argsOf("save_settings")[0]!.settings.presets[0]!.exclusions).toEqual(["keep", "", " draft "]);

    await user.click(screen.getByRole("button", { name: "Custom sorting" }));
    await user.clear(screen.getByPlaceholderText("Filename text to exclude, one per line"));
    await user.click(screen.getByRole("button", { name: "Save preset" }));
    expect(argsOf("save_settings")[1]!.settings.presets[0]!.exclusions).toEqual([""]);
  });
});

describe("saving", () => {
  test("a save sends the other presets, then the draft, and opens the start page on it", async () => {
    const settings = settingsFixture({
      presets: [papers, photos],
      recent: ["/r"],
      theme: "dark",
      defaultMode: "p-photos",
    });
    const { user, argsOf } = await rulesWith(settings, { save_settings: () => null });
    await user.clear(presetName());
    await user.type(presetName(), "Paperwork");
    await user.click(screen.getByRole("button", { name: "Save preset" }));

    const edited: Preset = { ...papers, name: "Paperwork" };
    expect(argsOf("save_settings")).toEqual([{ settings: { ...settings, presets: [photos, edited] } }]);
    expect(await screen.findByRole("heading", { name: "Organize a folder" })).toBeVisible();
    expect(screen.getByRole("status")).toHaveTextContent(
      "“Paperwork” saved. Preview it against your folder.",
    );
    expect(screen.getByRole("combobox", { name: "Sorting mode" })).toHaveValue("p-papers");
  });

  test("a preset without rules can be saved", async () => {
    const { user, argsOf } = await rulesWith(settingsFixture(), { save_settings: () => null });
    await user.click(screen.getByRole("button", { name: "Save preset" }));
    expect(argsOf("save_settings")[0]!.settings.presets).toEqual([
      {
        id: expect.stringMatching(uuid),
        name: "My sorting preset",
        schemaVersion: 1,
        rules: [],
        exclusions: [],
      },
    ]);
  });

  test("a refused save keeps the page, the draft and the settings", async () => {
    const { user } = await rulesWith(settingsFixture({ presets: [papers] }), {
      save_settings: refuse("Each rule needs 1–20 conditions"),
    });
    await user.type(presetName(), "!");
    await user.click(screen.getByRole("button", { name: "Save preset" }));
    expect(
      within(await screen.findByRole("alert")).getByText("Each rule needs 1–20 conditions"),
    ).toBeVisible();
    expect(screen.getByRole("heading", { name: "Sorting rules" })).toBeVisible();
    expect(presetName()).toHaveValue("Papers!");
    await user.click(screen.getByRole("button", { name: "Organize" }));
    expect(screen.getByRole("button", { name: "Papers" })).toBeVisible();
  });

  test("Duplicate makes an unsaved copy under a new id; saving it keeps the original", async () => {
    const settings = settingsFixture({ presets: [papers] });
    const { user, argsOf } = await rulesWith(settings, { save_settings: () => null });
    await user.click(screen.getByRole("button", { name: "Duplicate" }));
    expect(presetName()).toHaveValue("Papers copy");
    expect(screen.getByRole("status")).toHaveTextContent("Copy created. Save it to keep this new preset.");
    expect(screen.queryByRole("button", { name: "Delete preset" })).not.toBeInTheDocument();
    expect(argsOf("save_settings")).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Save preset" }));
    const presets = argsOf("save_settings")[0]!.settings.presets;
    expect(presets[0]).toEqual(papers);
    expect(presets[1]).toEqual({ ...papers, id: expect.stringMatching(uuid), name: "Papers copy" });
    expect(presets[1]!.id).not.toBe(papers.id);
  });

  test.each([
    ["the default", "p-papers", "quick"],
    ["another preset", "p-photos", "p-photos"],
  ])(
    "deleting %s sends the default it leaves, and the start page goes back to the quick tidy",
    async (_, defaultMode, sentDefault) => {
      const settings = settingsFixture({ presets: [papers, photos], defaultMode });
      const { user, argsOf } = await rulesWith(settings, { save_settings: () => null });
      await user.click(screen.getByRole("button", { name: "Delete preset" }));
      expect(argsOf("save_settings")).toEqual([
        { settings: { ...settings, presets: [photos], defaultMode: sentDefault } },
      ]);
      expect(await screen.findByRole("heading", { name: "Organize a folder" })).toBeVisible();
      expect(screen.getByRole("combobox", { name: "Sorting mode" })).toHaveValue("quick");
      expect(screen.queryByRole("button", { name: "Papers" })).not.toBeInTheDocument();
      expect(screen.queryByRole("status")).not.toBeInTheDocument();
    },
  );

  test("without settings a save sends nothing", async () => {
    const { user, argsOf } = renderApp({
      backend: {
        bootstrap: refuse("Cannot read saved settings: unexpected end of input at line 1 column 3"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Custom sorting" }));
    await user.click(screen.getByRole("button", { name: "Save preset" }));
    expect(argsOf("save_settings")).toEqual([]);
    expect(screen.getByRole("heading", { name: "Sorting rules" })).toBeVisible();
  });
});
